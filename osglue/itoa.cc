#include "osglue.h"

extern "C" char *SVC_CALL os_itoa(int value, char *out, int radix) {
    if (out == nullptr) return nullptr;
    if (radix < 2 || radix > 36) {
        out[0] = '\0';
        return out;
    }
    // The magnitude in unsigned arithmetic, so INT_MIN needs no negation of an
    // int (which would overflow).
    unsigned int magnitude = static_cast<unsigned int>(value);
    if (value < 0) magnitude = 0u - magnitude;
    char digits[sizeof(unsigned int) * 8];
    int count = 0;
    do {
        digits[count++] = "0123456789abcdefghijklmnopqrstuvwxyz"[magnitude % static_cast<unsigned int>(radix)];
        magnitude /= static_cast<unsigned int>(radix);
    } while (magnitude != 0);
    char *next = out;
    if (value < 0) *next++ = '-';
    while (count > 0) *next++ = digits[--count];
    *next = '\0';
    return out;
}
