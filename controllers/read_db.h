// Where a request's reads go. Without standbys (ReadParams empty) every
// request uses paramsdb, as OpenForRequest. With them, the reads of the
// table routes, TablePost and the schema routes go to a serving standby in
// turn, unless the session wrote something the standby has not replayed
// within the read wait: then, and whenever no standby serves, to paramsdb.
// Writes remember the primary's WAL position in the session (NoteWrite), so
// a session always reads what it wrote itself; others' writes may be seen
// late.
#ifndef KORVO_CONTROLLERS_READ_DB_H_
#define KORVO_CONTROLLERS_READ_DB_H_

#include <chrono>
#include <cstdint>

#include "korvo/pg.h"
#include "replicas/standby_set.h"
#include "web/route/context.h"

namespace controllers {

// The session key of the WAL position a session's reads must see.
inline constexpr char kReadAfterKey[] = "read_lsn";

// Set once by start-up before serving (nullptr: no standbys); standbys
// outlives every request.
void SetReadRouting(replicas::StandbySet* standbys, std::chrono::milliseconds wait);

// A Db for a read, kept for the request as OpenForRequest's.
korvo::Db& OpenForRead(web::Context& ctx);

// After a write of db committed: with standbys and a session, the session's
// reads from now on see it. Costs one statement on db.
void NoteWrite(web::Context& ctx, korvo::Db& db);

}  // namespace controllers

#endif  // KORVO_CONTROLLERS_READ_DB_H_
