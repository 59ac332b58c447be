#include <cstdio>

int main()
{
    fprintf(stderr, "%s: no commands are available yet\n", HSW_TOOL_NAME);
    return 1;
}
