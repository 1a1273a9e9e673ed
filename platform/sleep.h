#pragma once

// Suspend the calling thread for the given number of milliseconds.
void sleep_ms(unsigned int ms);
