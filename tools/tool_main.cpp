#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc == 2 && (strcmp(argv[1], "help") == 0 || strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf("usage: %s\n%s: no commands are available yet\n", HSW_TOOL_NAME, HSW_TOOL_NAME);
        return 0;
    }
    fprintf(stderr, "%s: no commands are available yet\n", HSW_TOOL_NAME);
    return 1;
}
