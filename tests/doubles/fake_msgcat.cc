/*
 * Plays the message catalog from one shared record, which a test fills in beforehand and inspects
 * afterwards. Calls are counted there together with the paths and message details passed in,
 * except for freeing, which only releases memory. Formatted text is allocated with malloc, so the
 * caller has to hand it back through the matching free function.
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include "doubles.h"
#include "msgcat.h"

namespace doubles {

message_catalog &msgcat() {
    static message_catalog catalog;
    return catalog;
}

}  // namespace doubles

using doubles::msgcat;

extern "C" {

int SVC_CALL MsgHandlerInitFunction(void) {
    ++msgcat().init_calls;
    return msgcat().init_result;
}

int SVC_CALL MsgHandlerDestroyFunction(void) {
    ++msgcat().destroy_calls;
    return 0;
}

int SVC_CALL AddResourceFile(const char *path) {
    ++msgcat().add_calls;
    msgcat().added_path = path;
    return msgcat().add_result;
}

int SVC_CALL RemoveResourceFile(const char *path) {
    ++msgcat().remove_calls;
    msgcat().removed_path = path;
    return msgcat().remove_result;
}

int SVC_CALL FormatGenericMessage(int module, int language, unsigned int flags, int msg_id, va_list args, char **text) {
    auto &c = msgcat();
    ++c.format_calls;
    c.last_module = module;
    c.last_language = language;
    c.last_flags = flags;
    c.last_id = msg_id;
    // The first variable argument must be a non-null string, as it is copied even when no text is
    // delivered.
    c.last_argument = va_arg(args, const char *);
    if (!c.has_text) {
        *text = nullptr;
        return MSGCAT_ERR_NO_MESSAGE;
    }
    // Without a preset text, id 7 with argument a.csv gives "message 7 [a.csv]".
    const std::string formatted =
        !c.text.empty() ? c.text : "message " + std::to_string(msg_id) + " [" + c.last_argument + "]";
    *text = static_cast<char *>(std::malloc(formatted.size() + 1));
    std::memcpy(*text, formatted.c_str(), formatted.size() + 1);
    return 0;
}

void SVC_CALL FreeGenericMessage(char *text) { std::free(text); }

}  // extern "C"
