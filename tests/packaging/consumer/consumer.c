/* Opens and closes rowpipe, installed or built as a subproject. Opening
 * succeeds only when the library finds its services beside it and its
 * message catalog in ../dat. */
#include <is_pipe.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    char text[IS_PIPE_ERROR_TEXT_SIZE];
    int result = IS_PIPE_init(0, 0);
    if (result != IS_PIPE_OK) {
        fprintf(stderr, "IS_PIPE_init answered %d\n", result);
        return 1;
    }
    result = IS_PIPE_Get_Error_String(IS_PIPE_NOT_OPEN, text);
    if (result != IS_PIPE_OK || memchr(text, '\0', sizeof text) == NULL || text[0] == '\0') {
        fprintf(stderr, "IS_PIPE_Get_Error_String answered %d\n", result);
        return 1;
    }
    result = IS_PIPE_close();
    if (result != IS_PIPE_OK) {
        fprintf(stderr, "IS_PIPE_close answered %d\n", result);
        return 1;
    }
    printf("opened and closed rowpipe; text of 4006: %s\n", text);
    return 0;
}
