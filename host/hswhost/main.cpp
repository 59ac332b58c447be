#include <cstdio>

int main()
{
    fprintf(stderr, "hswhost: the stand-in host cannot start yet\n");
    return 1;
}
