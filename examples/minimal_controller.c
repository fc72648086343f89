/* The smallest controller: open the library, serve a handful of vusers of
 * one script, close. Copy it as the start of an integration.
 *
 *   minimal_controller SCRIPT CONFIG [VUSERS]
 */
#include <stdio.h>
#include <stdlib.h>

#include "is_pipe.h"

/* The library does not know the size of the output buffer: make room for
 * every unique parameter of the script, each at most 6 characters, its name
 * (below IS_PIPE_PARAM_NAME_SIZE) and two numbers of 11 characters. */
#define MAX_UNIQUE_PARAMETERS 64
#define OUTPUT_SIZE (MAX_UNIQUE_PARAMETERS * (6 + IS_PIPE_PARAM_NAME_SIZE + 2 * 11) + 1)

int main(int argc, char **argv) {
    static char output[OUTPUT_SIZE];
    static char text[IS_PIPE_ERROR_TEXT_SIZE];
    int vusers = 3;
    int failed = 0;
    int code;
    int vuser;

    if (argc < 3) {
        fprintf(stderr, "usage: %s SCRIPT CONFIG [VUSERS]\n", argv[0]);
        return 2;
    }
    if (argc > 3) vusers = atoi(argv[3]);

    /* A nonzero code other than these three is the message catalog's: the
     * library is open and falls back to built-in texts. */
    code = IS_PIPE_init(0, 0);
    if (code == IS_PIPE_SERVICE_FAILED || code == IS_PIPE_OPEN_FAILED || code == IS_PIPE_ALREADY_OPEN) {
        IS_PIPE_Get_Error_String(code, text);
        fprintf(stderr, "cannot open the library: %d %s\n", code, text);
        return 1;
    }

    for (vuser = 1; vuser <= vusers; ++vuser) {
        /* The scope keeps rows apart: vusers under another scope start again
         * at every data file's first row. */
        code = IS_PIPE_Get_Indexes("group1", argv[1], argv[2], output);
        if (code == IS_PIPE_OK || code == IS_PIPE_SERVICE_WARNING_1 || code == IS_PIPE_SERVICE_WARNING_2) {
            /* output is the vuser's command-line text, e.g. ` "-Account" 1-10`. */
            printf("vuser %d:%s\n", vuser, output);
        } else {
            IS_PIPE_Get_Error_String(code, text);
            printf("vuser %d failed: %d %s\n", vuser, code, text);
            failed = 1;
        }
    }

    IS_PIPE_close();
    return failed;
}
