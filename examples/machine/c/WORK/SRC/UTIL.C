#include <ctype.h>
#include "util.h"

char *upcase(char *s)
{
    char *p;
    for (p = s; *p; p++)
        *p = (char)toupper((unsigned char)*p);
    return s;
}
