/* The public header compiled as C11: it must declare the whole interface
 * without C++ and the library must be callable from C. Each export is also
 * assigned to a pointer of its documented type, so a changed signature
 * stops this file from compiling. */
#include "is_pipe.h"

#include <stdio.h>
#include <string.h>

static int failures;

static void expect_int(const char *what, int got, int want) {
    if (got != want) {
        fprintf(stderr, "%s: got %d, want %d\n", what, got, want);
        failures++;
    }
}

static void expect_text(const char *what, const char *text) {
    const void *end = memchr(text, '\0', IS_PIPE_ERROR_TEXT_SIZE);
    if (end == NULL || text[0] == '\0') {
        fprintf(stderr, "%s: no terminated, non-empty text\n", what);
        failures++;
    }
}

int main(void) {
    int(IS_PIPE_CALL * init)(int, int) = IS_PIPE_init;
    int(IS_PIPE_CALL * close_library)(void) = IS_PIPE_close;
    int(IS_PIPE_CALL * reset)(int) = IS_PIPE_Reset;
    void(IS_PIPE_CALL * set_gos)(int) = IS_PIPE_Set_Gos;
    int(IS_PIPE_CALL * set_user_iterations)(int) = IS_PIPE_set_user_iterations;
    int(IS_PIPE_CALL * reset_scheduler_type)(void) = IS_PIPE_Reset_Scheduler_Type;
    int(IS_PIPE_CALL * return_indexes)(void) = IS_PIPE_Return_Indexes;
    int(IS_PIPE_CALL * error_string)(int, char *) = IS_PIPE_Get_Error_String;
    int(IS_PIPE_CALL * get_indexes)(const char *, const char *, const char *, char *) = IS_PIPE_Get_Indexes;
    int(IS_PIPE_CALL * get_indexes_with_time)(const char *, const char *, const char *, char *, int) =
        IS_PIPE_Get_Indexes_With_Time;
    int(IS_PIPE_CALL * is_unique_param)(const char *, const char *) = IS_PIPE_Is_Unique_Param;
    int(IS_PIPE_CALL * iteration_num)(const char *, const char *, int, int, int *, char *, int *) =
        IS_PIPE_Get_Unique_Param_Iteration_Num;

    char text[IS_PIPE_ERROR_TEXT_SIZE];
    char output[64] = "untouched";
    int iterations = 7, row_count = 7;
    char name[IS_PIPE_PARAM_NAME_SIZE] = "untouched";

    /* The output room of a script with two unique parameters of the longest names. */
    expect_int("output size", (int)IS_PIPE_OUTPUT_SIZE((size_t)2), 2 * (6 + 99 + 2 * 11) + 1);

    /* Closed. */
    expect_int("close while closed", close_library(), IS_PIPE_NOT_OPEN);
    expect_int("error text without buffer", error_string(IS_PIPE_OK, NULL), IS_PIPE_BAD_ARGUMENT);
    expect_int("error text while closed", error_string(IS_PIPE_OK, text), IS_PIPE_OK);
    expect_text("error text while closed", text);
    expect_int("unique query while closed", is_unique_param("a_script.ini", "a_config.ini"), 0);
    expect_int("reset while closed", reset(0), IS_PIPE_OK);

    /* Open. */
    expect_int("init", init(0, IS_PIPE_FLAG_LIMIT_TO_ROWS), IS_PIPE_OK);
    expect_int("init while open", init(0, 0), IS_PIPE_ALREADY_OPEN);
    set_gos(-1);
    expect_int("set user iterations", set_user_iterations(-1), IS_PIPE_OK);
    expect_int("reset scheduler type", reset_scheduler_type(), IS_PIPE_OK);
    expect_int("return indexes", return_indexes(), IS_PIPE_OK);
    expect_int("indexes without scope", get_indexes(NULL, "a_script.ini", "a_config.ini", output),
               IS_PIPE_BAD_ARGUMENT);
    expect_int("indexes without output", get_indexes_with_time("s", "a_script.ini", "a_config.ini", NULL, -1),
               IS_PIPE_BAD_ARGUMENT);
    expect_int("output kept on a refused request", strcmp(output, "untouched"), 0);
    expect_int("unique query without script", is_unique_param(NULL, "a_config.ini"), 0);
    expect_int("iteration estimate for no vusers",
               iteration_num("a_script.ini", "a_config.ini", 0, -1, &iterations, name, &row_count),
               IS_PIPE_BAD_ARGUMENT);
    expect_int("estimate left untouched", iterations + row_count, 14);
    expect_int("name left untouched", strcmp(name, "untouched"), 0);
    expect_int("error text while open", error_string(IS_PIPE_OUT_OF_ROWS, text), IS_PIPE_OK);
    expect_text("error text while open", text);
    expect_int("reset", reset(0), IS_PIPE_OK);
    expect_int("close", close_library(), IS_PIPE_OK);

    /* Opened again after closing. */
    expect_int("init again", init(0, 0), IS_PIPE_OK);
    expect_int("close again", close_library(), IS_PIPE_OK);
    expect_int("close twice", close_library(), IS_PIPE_NOT_OPEN);

    if (failures == 0) puts("c header test: all checks passed");
    return failures == 0 ? 0 : 1;
}
