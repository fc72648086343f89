/* Loads rowpipe.dll as a controller does: by file name with LoadLibraryA,
 * every export found by its plain name with GetProcAddress, and nothing of
 * the header but its constants. Serves one script end to end, every path
 * written with backslashes, in a folder of its own under the temporary
 * folder (its name has a blank in it, as "Program Files" does). */
#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "is_pipe.h"

/* The exports as a controller declares them: __cdecl, plain C types. */
typedef int(__cdecl *init_fn)(int, int);
typedef int(__cdecl *no_arg_fn)(void);
typedef int(__cdecl *int_arg_fn)(int);
typedef void(__cdecl *set_gos_fn)(int);
typedef int(__cdecl *error_string_fn)(int, char *);
typedef int(__cdecl *get_indexes_fn)(const char *, const char *, const char *, char *);
typedef int(__cdecl *get_indexes_with_time_fn)(const char *, const char *, const char *, char *, int);
typedef int(__cdecl *is_unique_fn)(const char *, const char *);
typedef int(__cdecl *iteration_num_fn)(const char *, const char *, int, int, int *, char *, int *);

struct library {
    init_fn init;
    no_arg_fn close;
    int_arg_fn reset;
    set_gos_fn set_gos;
    int_arg_fn set_user_iterations;
    no_arg_fn reset_scheduler_type;
    no_arg_fn return_indexes;
    error_string_fn get_error_string;
    get_indexes_fn get_indexes;
    get_indexes_with_time_fn get_indexes_with_time;
    is_unique_fn is_unique_param;
    iteration_num_fn iteration_num;
};

static int passed, failed;

static void check(int ok, const char *format, ...) {
    va_list args;
    if (ok) {
        ++passed;
        return;
    }
    ++failed;
    va_start(args, format);
    fputs("FAILED: ", stdout);
    vprintf(format, args);
    fputc('\n', stdout);
    va_end(args);
}

/* Every name, resolved; each missing one is reported. Through void (*)(void),
 * the type that stands for any function, to the export's own type. */
typedef void (*any_fn)(void);

static any_fn resolve(HMODULE module, const char *name) {
    any_fn function = (any_fn)GetProcAddress(module, name);
    check(function != NULL, "GetProcAddress(\"%s\")", name);
    return function;
}

static int resolve_all(HMODULE module, struct library *lib) {
    lib->init = (init_fn)resolve(module, "IS_PIPE_init");
    lib->close = (no_arg_fn)resolve(module, "IS_PIPE_close");
    lib->reset = (int_arg_fn)resolve(module, "IS_PIPE_Reset");
    lib->set_gos = (set_gos_fn)resolve(module, "IS_PIPE_Set_Gos");
    lib->set_user_iterations = (int_arg_fn)resolve(module, "IS_PIPE_set_user_iterations");
    lib->reset_scheduler_type = (no_arg_fn)resolve(module, "IS_PIPE_Reset_Scheduler_Type");
    lib->return_indexes = (no_arg_fn)resolve(module, "IS_PIPE_Return_Indexes");
    lib->get_error_string = (error_string_fn)resolve(module, "IS_PIPE_Get_Error_String");
    lib->get_indexes = (get_indexes_fn)resolve(module, "IS_PIPE_Get_Indexes");
    lib->get_indexes_with_time = (get_indexes_with_time_fn)resolve(module, "IS_PIPE_Get_Indexes_With_Time");
    lib->is_unique_param = (is_unique_fn)resolve(module, "IS_PIPE_Is_Unique_Param");
    lib->iteration_num = (iteration_num_fn)resolve(module, "IS_PIPE_Get_Unique_Param_Iteration_Num");
    /* Decorated names (_IS_PIPE_init, IS_PIPE_init@8) must not be what is found. */
    check(GetProcAddress(module, "_IS_PIPE_init") == NULL, "a decorated name is exported");
    return failed == 0;
}

/* The scenario's folder and files, removed again at the end. */
static char root[MAX_PATH];
static char written[16][MAX_PATH];
static int written_count;

static void path_of(char *out, const char *relative) { snprintf(out, MAX_PATH, "%s\\%s", root, relative); }

static int write_file(const char *relative, const char *text) {
    char path[MAX_PATH];
    FILE *file;
    path_of(path, relative);
    file = fopen(path, "wb");
    if (file == NULL) {
        check(0, "cannot write %s", path);
        return 0;
    }
    fputs(text, file);
    fclose(file);
    if (written_count < 16) strcpy(written[written_count++], path);
    return 1;
}

static const char *const folders[] = {"", "data", "script", "config", "config\\logic"};
#define FOLDER_COUNT (sizeof folders / sizeof folders[0])

static int make_scenario(void) {
    char temp[MAX_PATH], path[MAX_PATH], rows[512], params[1024];
    size_t i;
    int n, length;
    if (GetTempPathA(sizeof temp, temp) == 0) return 0;
    snprintf(root, sizeof root, "%srowpipe loader %lu", temp, (unsigned long)GetCurrentProcessId());
    for (i = 0; i < FOLDER_COUNT; ++i) {
        path_of(path, folders[i]);
        if (!CreateDirectoryA(path, NULL) && GetLastError() != ERROR_ALREADY_EXISTS) {
            check(0, "cannot make the folder %s", path);
            return 0;
        }
    }

    /* 7 cards and 25 accounts, each file with its header line. */
    length = snprintf(rows, sizeof rows, "card\r\n");
    for (n = 1; n <= 7; ++n) length += snprintf(rows + length, sizeof rows - (size_t)length, "c%d\r\n", n);
    if (!write_file("data\\cards.csv", rows)) return 0;
    length = snprintf(rows, sizeof rows, "account\r\n");
    for (n = 1; n <= 25; ++n) length += snprintf(rows + length, sizeof rows - (size_t)length, "a%d\r\n", n);
    if (!write_file("data\\accounts.csv", rows)) return 0;

    /* One data file named by an absolute path, one relative to the parameter
     * file's folder; a sequential parameter gets no rows. */
    snprintf(params, sizeof params,
             "[parameter:Card]\r\nType=Unique\r\nDataFile=%s\\data\\cards.csv\r\n"
             "[parameter:Account]\r\nType=Unique\r\nDataFile=..\\data\\accounts.csv\r\n"
             "[parameter:Seq]\r\nType=Sequential\r\nDataFile=..\\data\\accounts.csv\r\n",
             root);
    return write_file("script\\demo_parameters.ini", params) &&
           write_file("script\\demo_script.ini", "[General]\r\nParameterFile=demo_parameters.ini\r\n") &&
           write_file("config\\run_config.ini", "[Iterations]\r\nNumOfIterations=3\r\n") &&
           write_file("config\\query_config.ini", "[General]\r\nDefaultRunLogic=logic\\run_logic.ini\r\n") &&
           write_file("config\\logic\\run_logic.ini", "[RunLogicRunRoot]\r\nRunLogicPaceType=Asap\r\n");
}

static void remove_scenario(void) {
    char path[MAX_PATH];
    int i;
    for (i = 0; i < written_count; ++i) DeleteFileA(written[i]);
    for (i = (int)FOLDER_COUNT - 1; i >= 0; --i) {
        path_of(path, folders[i]);
        RemoveDirectoryA(path);
    }
}

static char output[4096];

/* One index request under scope, checked for its code and its text. */
static void expect_request(const struct library *lib, const char *scope, const char *config, int code,
                           const char *fragments) {
    char script[MAX_PATH], config_path[MAX_PATH];
    int got;
    path_of(script, "script\\demo_script.ini");
    path_of(config_path, config);
    got = lib->get_indexes(scope, script, config_path, output);
    check(got == code && strcmp(output, fragments) == 0, "request under %s: got %d \"%s\", want %d \"%s\"", scope, got,
          output, code, fragments);
}

static void serve(const struct library *lib) {
    char script[MAX_PATH], run[MAX_PATH], query[MAX_PATH];
    char fallback[IS_PIPE_ERROR_TEXT_SIZE], text[IS_PIPE_ERROR_TEXT_SIZE], name[IS_PIPE_PARAM_NAME_SIZE];
    int code, iterations = -99, rows = -99;
    path_of(script, "script\\demo_script.ini");
    path_of(run, "config\\run_config.ini");
    path_of(query, "config\\query_config.ini");

    /* Closed, the built-in text stands in for the catalog's. */
    check(lib->get_error_string(IS_PIPE_OUT_OF_ROWS, fallback) == IS_PIPE_OK && fallback[0] != '\0',
          "built-in error text");

    /* IS_PIPE_OK, not the catalog's own code: dat\is_m was found and read. */
    code = lib->init(0, IS_PIPE_FLAG_LIMIT_TO_ROWS);
    check(code == IS_PIPE_OK, "IS_PIPE_init: %d", code);
    check(lib->init(0, 0) == IS_PIPE_ALREADY_OPEN, "IS_PIPE_init while open");
    check(lib->is_unique_param(script, run) == 1, "IS_PIPE_Is_Unique_Param");

    /* Three iterations per vuser; the 7 cards run out first. */
    expect_request(lib, "group", "config\\run_config.ini", IS_PIPE_OK, " \"-Card\" 1-3 \"-Account\" 1-3");
    expect_request(lib, "group", "config\\run_config.ini", IS_PIPE_OK, " \"-Card\" 4-6 \"-Account\" 4-6");
    expect_request(lib, "group", "config\\run_config.ini", IS_PIPE_OK, " \"-Card\" 7-7 \"-Account\" 7-9");
    expect_request(lib, "group", "config\\run_config.ini", IS_PIPE_OUT_OF_ROWS, " \"-Account\" 10-12");

    /* The catalog's text, naming the parameter that ran out. */
    check(lib->get_error_string(IS_PIPE_OUT_OF_ROWS, text) == IS_PIPE_OK && strstr(text, "\"Card\"") != NULL &&
              strcmp(text, fallback) != 0,
          "catalog text for running out of rows: \"%s\"", text);

    /* Another scope has cursors of its own; a reset rewinds them all. */
    expect_request(lib, "other group", "config\\run_config.ini", IS_PIPE_OK, " \"-Card\" 1-3 \"-Account\" 1-3");
    check(lib->reset(0) == IS_PIPE_OK, "IS_PIPE_Reset");
    expect_request(lib, "group", "config\\run_config.ini", IS_PIPE_OK, " \"-Card\" 1-3 \"-Account\" 1-3");

    /* The user's iteration count replaces the configured one. */
    check(lib->set_user_iterations(2) == IS_PIPE_OK, "IS_PIPE_set_user_iterations");
    expect_request(lib, "group", "config\\run_config.ini", IS_PIPE_OK, " \"-Card\" 4-5 \"-Account\" 4-5");
    check(lib->set_user_iterations(-1) == IS_PIPE_OK, "IS_PIPE_set_user_iterations(-1)");
    code = lib->get_indexes_with_time("group", script, run, output, -1);
    check(code == IS_PIPE_OK && strcmp(output, " \"-Card\" 6-7 \"-Account\" 6-8") == 0,
          "timed request without a duration: %d \"%s\"", code, output);

    /* 5 vusers: 7 cards give 1 iteration each, 25 accounts 5; the run-logic
     * file is found through config\logic\run_logic.ini. */
    strcpy(name, "untouched");
    code = lib->iteration_num(script, query, 5, -1, &iterations, name, &rows);
    check(code == IS_PIPE_OK && iterations == 1 && strcmp(name, "Account") == 0 && rows == 25,
          "iteration query: %d, %d iterations, \"%s\", %d rows", code, iterations, name, rows);
    /* Now each data file is divided among the 5 vusers. */
    expect_request(lib, "per vuser", "config\\query_config.ini", IS_PIPE_OK, " \"-Card\" 1-1 \"-Account\" 1-5");
    check(lib->reset_scheduler_type() == IS_PIPE_OK, "IS_PIPE_Reset_Scheduler_Type");

    lib->set_gos(4);
    lib->set_gos(-1);
    check(lib->return_indexes() == IS_PIPE_OK, "IS_PIPE_Return_Indexes");
    check(lib->close() == IS_PIPE_OK, "IS_PIPE_close");
    check(lib->close() == IS_PIPE_NOT_OPEN, "IS_PIPE_close while closed");
}

int main(void) {
    struct library lib;
    HMODULE module;

    /* Found beside this program, as Windows looks for DLLs. */
    module = LoadLibraryA("rowpipe.dll");
    check(module != NULL, "LoadLibraryA(\"rowpipe.dll\"): error %lu", (unsigned long)GetLastError());
    if (module != NULL && resolve_all(module, &lib)) {
        if (make_scenario()) serve(&lib);
        remove_scenario();
    }
    if (module != NULL) FreeLibrary(module);

    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 && passed > 0 ? 0 : 1;
}
