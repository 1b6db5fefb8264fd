#include "management/NkFieldManagerStore.hh"

#include <algorithm>

#include "chord/NkChordFinder.hh"
#include "management/NkFieldManager.hh"

namespace {
constexpr std::size_t kInitialCapacity = 100;
// Set once the registry has been destroyed at process exit: managers
// deleted by their owners after that point find nothing to leave.
bool gStoreDestroyed = false;
}  // namespace

NkFieldManagerStore* NkFieldManagerStore::fgInstance = nullptr;
bool NkFieldManagerStore::locked = false;

NkFieldManagerStore::NkFieldManagerStore() { reserve(kInitialCapacity); }

NkFieldManagerStore::~NkFieldManagerStore() {
  Clean();
  gStoreDestroyed = true;
}

NkFieldManagerStore* NkFieldManagerStore::GetInstance() {
  static NkFieldManagerStore worldStore;
  if (fgInstance == nullptr) fgInstance = &worldStore;
  return fgInstance;
}

void NkFieldManagerStore::Register(NkFieldManager* manager) {
  if (gStoreDestroyed) return;
  GetInstance()->push_back(manager);
}

void NkFieldManagerStore::DeRegister(NkFieldManager* manager) {
  if (locked || gStoreDestroyed) return;
  NkFieldManagerStore* store = GetInstance();
  auto entry = std::find(store->begin(), store->end(), manager);
  if (entry != store->end()) store->erase(entry);
}

void NkFieldManagerStore::Clean() {
  if (gStoreDestroyed) return;
  NkFieldManagerStore* store = GetInstance();
  locked = true;
  // A manager registered twice is listed twice but deleted once.
  for (auto entry = store->begin(); entry != store->end(); ++entry) {
    if (*entry && std::find(store->begin(), entry, *entry) == entry) {
      delete *entry;
    }
  }
  locked = false;
  store->clear();
}

void NkFieldManagerStore::ClearAllChordFindersState() {
  if (gStoreDestroyed) return;
  for (NkFieldManager* manager : *GetInstance()) {
    NkChordFinder* chordFinder = manager ? manager->GetChordFinder() : nullptr;
    if (chordFinder) chordFinder->ResetStepEstimate();
  }
}
