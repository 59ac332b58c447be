/*
 * Prints that the daemon cannot start and exits with status 1.
 */
#include <cstdio>

int main()
{
    fprintf(stderr, "hswdpa: the agent daemon cannot start yet\n");
    return 1;
}
