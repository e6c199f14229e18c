/*
 * Sends sale reports to the IMemberSysAgent service through the shared broker client. Both save
 * methods pass a lambda to Call, which writes the member unit's context text first, lets the
 * lambda append its arguments, then invokes the operation and reduces the reply to true or false.
 * The order of the writes is the wire format, so it must not be changed on this side alone.
 */
#include "shell/VKTCoreMemberSys_MRQ.h"

#include "ORB/kxORBClient.h"
#include "client/VKTContext.h"
#include "client/uCAKernel.h"

// With duplicate price levels the first one wins.
int TTicketInfoRecordList_TKVH::Find(std::string_view price_level) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i]->PriceLevel == price_level) return static_cast<int>(i);
  return -1;
}

int TTicketInfoRecordList_TKVH::Add(std::unique_ptr<TTicketInfoRecord_TKVH> record) {
  items_.push_back(std::move(record));
  return Count() - 1;
}

namespace {

class TMemberSysAgent final : public TInterfacedObject<IMemberSysAgent> {
 public:
  int32_t QueryInterface(std::string_view iid, void** obj) override {
    if (iid == IID_IMemberSysAgent) {
      *obj = static_cast<IMemberSysAgent*>(this);
      // The caller receives its own reference and has to release it.
      _AddRef();
      return S_OK;
    }
    *obj = nullptr;
    return E_NOINTERFACE;
  }

  bool Available() override { return ORB()->Connected(); }

  bool SavePurchaInfoRecord(const TMemberInfoRecord_TKVH* record, bool is_member, bool print_note) override {
    // A null record fails before anything is sent.
    if (record == nullptr) return false;
    return Call("SavePurchaInfoRecord", [&](TkxDataBuffer& b) {
      for (const std::string& s : record->Strings) b.WriteString(s);
      const TTicketInfoRecordList_TKVH* list = record->TicketInfo;
      // A record without a ticket list is sent with a count of 0 and no ticket strings.
      const int n = list ? list->Count() : 0;
      b.WriteInteger(n);
      for (int i = 0; i < n; ++i) {
        const TTicketInfoRecord_TKVH& t = list->Items(i);
        b.WriteString(t.PriceLevel);
        b.WriteString(t.Price);
        b.WriteString(t.SeatAmount);
        b.WriteString(t.TotalPrice);
      }
      b.WriteBoolean(is_member);
      b.WriteBoolean(print_note);
    });
  }

  bool SavePurchaInfoText(const std::string& order_code, const std::string& text, bool is_member,
                          bool print_note) override {
    return Call("SavePurchaInfoText", [&](TkxDataBuffer& b) {
      b.WriteString(order_code);
      b.WriteString(text);
      b.WriteBoolean(is_member);
      b.WriteBoolean(print_note);
    });
  }

 private:
  // One call on the process-wide broker client; any failure is False.
  template <class WriteArgs>
  bool Call(const char* operation, WriteArgs write_args) {
    try {
      TkxORBProxy proxy(ORB());
      TkxDataBuffer& b = proxy.BeginCall("IMemberSysAgent", operation);
      b.WriteString(VKTCoreMemberSys_MRQ::_VKTContext()->AsString());
      write_args(b);
      const Variant result = proxy.InvokeForResult();
      // A reply that is not a Boolean counts as a failure, just like False.
      return result.VarType() == varBoolean && result.AsBoolean();
    } catch (...) {
      return false;
    }
  }
};

}  // namespace

namespace VKTCoreMemberSys_MRQ {

TInterfaceRef<IMemberSysAgent> MemberSysAgentIntf() { return TInterfaceRef<IMemberSysAgent>(new TMemberSysAgent); }

// Callers share this one object, so a login set on it goes out with the reports that follow.
TVKTContext* _VKTContext() {
  static TVKTContext context;
  return &context;
}

}  // namespace VKTCoreMemberSys_MRQ
