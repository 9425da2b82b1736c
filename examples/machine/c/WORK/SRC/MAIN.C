#include <stdio.h>
#include "util.h"

int main(int argc, char *argv[])
{
    int i;
    for (i = 1; i < argc; i++)
        printf("%s\n", upcase(argv[i]));
    return 0;
}
