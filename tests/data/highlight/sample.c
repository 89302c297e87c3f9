/*
 * Formats a greeting in a stack buffer, prints it and exits with the helper's result.
 */
#include <stdio.h>
#include <string.h>

#define MAX_NAME 64

struct point {
    int x, y;
};

/* Prints a greeting: "héllo" */
static int greet(const char *name)
{
    char buf[MAX_NAME];
    if (strlen(name) >= sizeof buf)
        return -1;
    snprintf(buf, sizeof buf, "Hello, %s!\n", name);
    fputs(buf, stdout);
    return 0;
}

int main(void) {
    struct point p = {3, 4};
    /* p.x is 3, so greet's 0 passes through unchanged. */
    return greet("world") + p.x - 3;
}
