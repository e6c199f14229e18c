// The member-system agent of the shell's member package: it records sales
// of members' orders with the member system. Here the member system is the
// application server: each report goes to the server's service
// "IMemberSysAgent", which stores it, so that it can be read back.
//
// Wire form (after the broker's request header):
//   "IMemberSysAgent", "SavePurchaInfoText": the member unit's context
//     text, the order code, the report text (MC_ name=value lines), the
//     is-member flag and the print-note flag (Booleans); the reply carries
//     a Boolean variant, True when the report was stored.
//   "IMemberSysAgent", "SavePurchaInfoRecord": the context text, the 23
//     strings of the member record in slot order, an Integer count of
//     ticket records and their four strings each, the two flags; the reply
//     as above.
// The agent answers False, and raises nothing, when the server refuses the
// report or cannot be reached.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Interfaces.h"

class TVKTContext;

// One price level of a member's order: price level, price, seat amount and
// total price of the level within the order, as texts.
struct TTicketInfoRecord_TKVH {
  std::string PriceLevel;
  std::string Price;
  std::string SeatAmount;
  std::string TotalPrice;
};

// The ticket records of one report; the list owns its records and frees
// them with itself.
class TTicketInfoRecordList_TKVH {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  const TTicketInfoRecord_TKVH& Items(int i) const { return *items_.at(static_cast<size_t>(i)); }
  void Clear() { items_.clear(); }
  // The index of the record of `price_level` (compared exactly), or -1.
  int Find(std::string_view price_level) const;
  // Takes the record over; answers its index.
  int Add(std::unique_ptr<TTicketInfoRecord_TKVH> record);

 private:
  std::vector<std::unique_ptr<TTicketInfoRecord_TKVH>> items_;
};

// The member record: 23 strings and, last, the ticket records. Slot
// numbers as the record form gives them.
struct TMemberInfoRecord_TKVH {
  static constexpr int kStrings = 23;
  std::string Strings[kStrings];                     // slots 0 .. 22
  TTicketInfoRecordList_TKVH* TicketInfo = nullptr;  // slot 23, not owned

  // Named slots.
  enum Slot {
    OrderHandlerTime = 0,
    Total,
    Receivables,
    PayModeName,
    MemberID,
    Discount,
    FetchWay,
    FetchAddress,
    CustomerName,
    CustomerCellPhone,
    ShippingComment,
    Creater,
    ProductCode,
    ProductName,
    WareTime,
    PlaceName,
    OrderCode,
    OrderSource,
    SaleClassName,
    InvoiceHead,
    Reserved20,
    Reserved21,
    ProductGroup,
  };
  std::string& operator[](Slot s) { return Strings[s]; }
  const std::string& operator[](Slot s) const { return Strings[s]; }
};

inline constexpr const char* IID_IMemberSysAgent = "{5D1E7C52-3B0A-4F7E-9C41-6A2B8E0D9F13}";

// After IInterface's three operations: Available (4th), SavePurchaInfoRecord
// (5th), SavePurchaInfoText (6th).
class IMemberSysAgent : public IInterface {
 public:
  // Whether the member system can be reached now (a connected broker client).
  virtual bool Available() = 0;
  // Records a report in the record form. `record` and its ticket list stay
  // the caller's.
  virtual bool SavePurchaInfoRecord(const TMemberInfoRecord_TKVH* record, bool is_member, bool print_note) = 0;
  // Records a report in the text form.
  virtual bool SavePurchaInfoText(const std::string& order_code, const std::string& text, bool is_member,
                                  bool print_note) = 0;
};

namespace VKTCoreMemberSys_MRQ {

// A reference to a member-system agent (a new agent for each call; it is
// freed when its last reference goes).
TInterfaceRef<IMemberSysAgent> MemberSysAgentIntf();

// The member unit's own login context: the text sent with every report.
// Created on first use; lives until the process ends.
TVKTContext* _VKTContext();

}  // namespace VKTCoreMemberSys_MRQ
