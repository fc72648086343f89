/* The smallest controller: open the library, serve a handful of vusers of
 * one script, close. Copy it as the start of an integration.
 *
 *   minimal_controller SCRIPT CONFIG [VUSERS]
 *
 * Against an installation, with CMake: find_package(rowpipe) and link
 * rowpipe::rowpipe and rowpipe::scriptsvc (the script service's describe
 * call, whose header is installed in include/rowpipe/services).
 */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include "is_pipe.h"
#include "scriptsvc_describe.h"

/* The number of parameter sections of the script, which bounds its unique
 * parameters; (size_t)-1 when the script service cannot say. */
static size_t parameter_sections(const char *script, const char *config) {
    tsvc_script_description *description = NULL;
    size_t sections;
    if (tsvc_describe_script(script, config, &description) != 0) return (size_t)-1;
    sections = description->param_count;
    tsvc_free_description(description);
    return sections;
}

/* A whole decimal number from 1 to INT_MAX, or 0. */
static int read_count(const char *text) {
    long long value = 0;
    if (*text == '\0') return 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return 0;
        value = value * 10 + (*text - '0');
        if (value > INT_MAX) return 0;
    }
    return (int)value;
}

int main(int argc, char **argv) {
    static char text[IS_PIPE_ERROR_TEXT_SIZE];
    char *output;
    size_t before, after, room;
    int vusers = 3;
    int failed = 0;
    int code;
    int vuser;

    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: %s SCRIPT CONFIG [VUSERS]\n", argv[0]);
        return 2;
    }
    if (argc == 4 && (vusers = read_count(argv[3])) == 0) {
        fprintf(stderr, "VUSERS must be a whole decimal number from 1 to %d, not \"%s\"\n", INT_MAX, argv[3]);
        return 2;
    }

    /* A nonzero code other than these three is the message catalog's: the
     * library is open and falls back to built-in texts. */
    code = IS_PIPE_init(0, 0);
    if (code == IS_PIPE_SERVICE_FAILED || code == IS_PIPE_OPEN_FAILED || code == IS_PIPE_ALREADY_OPEN) {
        IS_PIPE_Get_Error_String(code, text);
        fprintf(stderr, "cannot open the library: %d %s\n", code, text);
        return 1;
    }

    /* The library does not know the size of the output buffer: make room for
     * every unique parameter of the script before the first request. The
     * library reads the script once, in IS_PIPE_Is_Unique_Param, and keeps
     * what it read; counting before and after covers a file rewritten in
     * between. */
    before = parameter_sections(argv[1], argv[2]);
    IS_PIPE_Is_Unique_Param(argv[1], argv[2]);
    after = parameter_sections(argv[1], argv[2]);
    if (before == (size_t)-1 || after == (size_t)-1) {
        fprintf(stderr, "the script service cannot describe %s\n", argv[1]);
        IS_PIPE_close();
        return 1;
    }
    room = IS_PIPE_OUTPUT_SIZE(before > after ? before : after);
    output = malloc(room);
    if (output == NULL) {
        fprintf(stderr, "no memory for the output of %s (%lu bytes)\n", argv[1], (unsigned long)room);
        IS_PIPE_close();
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

    free(output);
    IS_PIPE_close();
    return failed;
}
