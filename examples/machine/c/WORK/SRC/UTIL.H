char *upcase(char *s);
