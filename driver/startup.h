#pragma once

// The whole program: options and configuration file, start-up, the thread
// table, then the wait for the work-I/O thread. Returns the exit status.
int korvald_main(int argc, char *argv[]);
