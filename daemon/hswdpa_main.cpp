/*
 * Passes the command line to dpa_main() and exits with its result.
 */
#include "dpa_main.h"

int main(int argc, char **argv)
{
    return dpa_main(argc, argv);
}
