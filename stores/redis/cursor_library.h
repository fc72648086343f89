// The Redis function library of the cursor store ("rowpipe"): the server
// side of every request, and the store's copy of the library's block rule
// (take_block), which the equivalence test runs through one table of cases
// with the C++ one. An operator installs it once per server (rowpipe store
// install); tenants may only call it (FCALL), never load code of their own.
//
// A namespace is one hash, "rowpipe:NAMESPACE:cursors", in the packed layout
// below (little-endian, struct.pack formats):
//   m    meta: layout (B), key mode (B), state (B), generation (i8),
//        request sequence (i8), last use (i8, Unix seconds by the caller's
//        clock)
//   id   identity: a random token, ' ', the creation time (Unix seconds)
//   rid  the server's run_id at the namespace's last write
//   g:LEN:SCOPEFILE  one group of cursors (the scope and the data file's
//        name or path, LEN the scope's length): per first row of that file
//        an entry first (i4), next row (i4), row count (i4), generation (i8)
// The earlier layout (decimal fields gen, seq, c:...) has no "m" field; it is
// refused, never read as empty.
//
// FCALL rowpipe_take 1 KEY VERSION OP TOKEN HEADER RUN_ID ITEMS GROUP...
// Inside, the function runs HMGET and HSET on KEY only: a tenant's ACL needs
// those two and FCALL, and nothing that runs code of its own.
//   VERSION  the library version the caller speaks: any other is refused
//   OP       "take", "join" (read the identity), "create" (make it if absent,
//            then join)
//   TOKEN    the identity token the caller joined ("" for join; for create
//            the new namespace's identity, "TOKEN TIME")
//   HEADER   generation (i8), highest sequence seen (i8), owed step (B),
//            key mode (B), the time (i8, Unix seconds)
//   RUN_ID   the server's run_id as the caller read it on connecting
//   ITEMS    per item: group index (I2, 0-based into GROUP...), first row,
//            row count, block (i4 each), row limit (B)
// The answer is one string: status (B), generation (i8), sequence (i8),
// then for kStatusDone the items' answer (B), start (i4), block (i4) each
// (take), or durability (B), key mode (B) and the identity (join, create);
// for a refusal, a text that says more.
#ifndef ROWPIPE_CURSOR_LIBRARY_H
#define ROWPIPE_CURSOR_LIBRARY_H

#include <string>

namespace rowpipe::store {

// The function library's version. A controller refuses a server whose
// installed library differs and names the command that installs this one.
inline constexpr int kLibraryVersion = 2;
// The stored layout of a namespace (the first byte of "m").
inline constexpr int kLayoutVersion = 2;

// Statuses of an answer.
inline constexpr int kStatusDone = 0;
inline constexpr int kStatusStaleGeneration = 1;  // another controller rewound; this one must reset first
inline constexpr int kStatusWentBack = 2;         // the sequence went back: refused from now on
inline constexpr int kStatusAbsent = 3;           // no such namespace
inline constexpr int kStatusVersion = 4;          // the caller speaks another library version
inline constexpr int kStatusRecreated = 5;        // the namespace is another one than the caller joined
inline constexpr int kStatusRestarted = 6;        // the server restarted since the last write, and may have lost it
inline constexpr int kStatusOldLayout = 7;        // made by an earlier rowpipe's layout
inline constexpr int kStatusKeyMode = 8;          // the namespace identifies files otherwise
inline constexpr int kStatusCorrupt = 9;          // a stored value is not one rowpipe writes

// The step a request owes (HEADER's third byte).
inline constexpr char kOwedNothing = '0';
inline constexpr char kOwedRewind = '1';      // rewind the generation it took rows in
inline constexpr char kOwedJoinNewest = '2';  // took nothing: join the newest generation

// The namespace's state (meta's third byte).
inline constexpr char kStateOpen = 'o';
inline constexpr char kStateWentBack = 'b';

// Key modes (meta's second byte).
inline constexpr char kKeyByName = 'n';
inline constexpr char kKeyByPath = 'p';

// What a restart of the server loses, as install read it (the durability
// byte of a join).
inline constexpr int kDurabilityNone = 0;      // no append-only file
inline constexpr int kDurabilityEverySec = 1;  // appendfsync everysec or no: acknowledged writes may go
inline constexpr int kDurabilityAlways = 2;    // appendfsync always: a restart loses nothing acknowledged

// Answers per item (the cstore_item answers, and one more).
inline constexpr int kAnswerNotTaken = 5;  // another item's store-only refusal took nothing

// The library's source for a server of the given durability.
std::string cursor_library_source(int durability);

}  // namespace rowpipe::store

#endif
