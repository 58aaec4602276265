#pragma once

#include "host/clock.h"
#include "sync/sync_interfaces.h"

#include <QList>

namespace menvo::sync {

// The pushed tables, in the order they are pushed (parents before children, so a child
// never reaches the server before the row it points at). Each descriptor turns a local row into
// the backend's row: local epoch-second times become ISO 8601 text in UTC, 0/1 flags become
// booleans (true exactly when 1), missing values take the backend's defaults, and columns the
// backend must not receive from this client never leave the device. A row with a deletion time
// is a tombstone, deleted remotely by id (profiles and foods have none). Only custom foods are
// pushed: a catalogue food maps to nothing and simply stays pending.
//
// The profile's updated_at is the time of the push, read from `clock`, which must outlive the
// descriptors.
QList<PushTable> pushTables(host::Clock &clock);

} // namespace menvo::sync
