// The runtime's package manager: a list of entries (a text each) that may
// carry an object each, which the manager owns. Nothing in the programs
// adds entries.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"

class TVKTPackageManager : public TComponent {
 public:
  // Runs the component's construction, then creates the empty list.
  explicit TVKTPackageManager(TComponent* owner = nullptr);
  // Frees the object of every entry, in index order, then the list.
  ~TVKTPackageManager() override;

  int Count() const { return static_cast<int>(list_->size()); }
  const std::string& Strings(int i) const { return list_->at(static_cast<size_t>(i)).text; }
  void* Objects(int i) const { return list_->at(static_cast<size_t>(i)).object; }
  int Add(std::string text) { return AddEntry(std::move(text), nullptr, nullptr); }
  // Adds an entry whose object the manager takes over (may be null).
  template <class T>
  int AddObject(std::string text, T* object) {
    return AddEntry(std::move(text), object, object ? &FreeAs<T> : nullptr);
  }

 private:
  using FreeFn = void (*)(void*);
  struct Entry {
    std::string text;
    void* object;
    FreeFn free;
  };
  template <class T>
  static void FreeAs(void* p) {
    delete static_cast<T*>(p);
  }
  int AddEntry(std::string text, void* object, FreeFn free);

  std::unique_ptr<std::vector<Entry>> list_;
};
