#pragma once
// Field walkers shared by the order messages and the readers of the order-history
// answers (completed orders); the decoder's message-id switch calls these.

#include "field_cursor.hpp"
#include "tws/records.hpp"

namespace corvax::tws {

/// Walks an order's conditions: the count, each condition by its type, and the two flags
/// that follow a non-empty list; an unknown condition type fails the cursor.
void skip_order_conditions(FieldCursor& c);

/// Reads a completed-order message (101) after its id, at server version 176..178.
CompletedOrder read_completed_order(FieldCursor& c, int version);

}  // namespace corvax::tws
