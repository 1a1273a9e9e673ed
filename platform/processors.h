#pragma once

// Number of processors the system reports (at least 1).
int processor_count();
