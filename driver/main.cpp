// Process entry.

#include "driver/startup.h"

int main(int argc, char *argv[])
{
    return korvald_main(argc, argv);
}
