/*
 * Stores entries in a vector and frees each carried object through the typed deleter recorded
 * beside it, since a bare void pointer cannot run a destructor.
 */
#include "client/VKTPackageManager.h"

TVKTPackageManager::TVKTPackageManager(TComponent* owner)
    : TComponent(owner), list_(std::make_unique<std::vector<Entry>>()) {}

TVKTPackageManager::~TVKTPackageManager() {
  for (Entry& e : *list_) {
    if (e.object != nullptr && e.free != nullptr) e.free(e.object);
    e.object = nullptr;
  }
  list_.reset();
}

int TVKTPackageManager::AddEntry(std::string text, void* object, FreeFn free) {
  list_->push_back(Entry{std::move(text), object, free});
  return Count() - 1;
}
