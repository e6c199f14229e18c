// Row stores and data packets (internal to platform/db): a packet's bytes
// read into a store, a packet model made into one, and a store written as
// a packet model. TClientDataSet's Data and SetData stand on these.
//
// Reading follows DataPacket.h: the layout's columns take the types the
// descriptors give (descriptors and data-set properties kept, so that the
// packet writes back as it came); values become cells (BCD as the nearest
// double, dates and times as OLE dates, text as UTF-8 or, when it does not
// convert, its bytes); in a packet with a change log (or a delta) a "not
// changed" cell takes the value of the version it replaces and keeps its
// mark (DBStore.h); the change log becomes the store's.
#pragma once

#include <memory>
#include <string_view>

#include "platform/db/DBStore.h"
#include "platform/db/DataPacket.h"

// The rows of a packet in its binary or XML form. A binary packet is read
// straight into the store, with no model of it in between; the XML form
// goes through the model. Raises EDataPacketError for a packet that
// DecodeDataPacket refuses, and nothing else for one it takes; the store
// then holds what StoreFromPacket(DecodeDataPacket(bytes)) would.
std::shared_ptr<TRecordStore> LoadStore(std::string_view bytes);

// The rows of a packet model (made in code, or decoded).
std::shared_ptr<TRecordStore> StoreFromPacket(const TDataPacket& packet);

// The packet of a store: its descriptors (made for columns that came
// without one), properties, rows and change log; deleted and dead rows
// left out, "not changed" marks written as such where they still lead a
// reader to the value held.
TDataPacket PacketFromStore(const TRecordStore& store);
