#include "management/NkFieldManagerStore.hh"

#include <algorithm>
#include <sstream>

#include "chord/NkChordFinder.hh"
#include "host/NkException.hh"
#include "host/NkIos.hh"
#include "management/NkFieldManager.hh"

namespace {
constexpr std::size_t kInitialCapacity = 100;
// Set once the calling thread's registry has been destroyed: managers
// deleted after that point find nothing to leave.  A plain flag, so that it
// outlives every object of the thread.
thread_local bool tRegistryGone = false;
}  // namespace

NkFieldManagerStore::NkFieldManagerStore() {
  reserve(kInitialCapacity);
  // The thread's streams are made before its registry and so outlive it:
  // the managers it deletes at the thread's end may still print.
  Nkcout.flush();
  Nkcerr.flush();
}

NkFieldManagerStore::~NkFieldManagerStore() {
  Clean();
  tRegistryGone = true;
}

NkFieldManagerStore* NkFieldManagerStore::GetInstance() {
  if (tRegistryGone) return nullptr;
  thread_local NkFieldManagerStore threadStore;
  return &threadStore;
}

void NkFieldManagerStore::Register(NkFieldManager* manager) {
  NkFieldManagerStore* store = GetInstance();
  if (store == nullptr || manager == nullptr) return;
  std::lock_guard<std::mutex> guard(store->fLock);
  if (manager->fRegistry != nullptr && manager->fRegistry != store) {
    std::ostringstream message;
    message << "Field manager " << manager
            << " belongs to the registry of another thread and is not "
               "registered again: both registries would delete it.";
    NkException("NkFieldManagerStore::Register()", "GeomField1001", kNkWarning,
                message);
    return;
  }
  manager->fRegistry = store;
  store->push_back(manager);
}

void NkFieldManagerStore::DeRegister(NkFieldManager* manager) {
  if (manager == nullptr) return;
  NkFieldManagerStore* store = manager->fRegistry;
  if (store == nullptr) return;
  std::lock_guard<std::mutex> guard(store->fLock);
  store->erase(std::remove(store->begin(), store->end(), manager),
               store->end());
  manager->fRegistry = nullptr;
}

void NkFieldManagerStore::Clean() {
  NkFieldManagerStore* store = GetInstance();
  if (store == nullptr) return;
  // The list is taken out under the lock and the managers deleted outside
  // it: a manager's destructor deregisters, which takes the lock itself.
  std::vector<NkFieldManager*> listed;
  {
    std::lock_guard<std::mutex> guard(store->fLock);
    listed.swap(*store);
    store->reserve(kInitialCapacity);
    for (NkFieldManager* manager : listed) {
      if (manager) manager->fRegistry = nullptr;
    }
  }
  // A manager registered twice is listed twice but deleted once.
  for (auto entry = listed.begin(); entry != listed.end(); ++entry) {
    if (*entry && std::find(listed.begin(), entry, *entry) == entry) {
      delete *entry;
    }
  }
}

void NkFieldManagerStore::ClearAllChordFindersState() {
  NkFieldManagerStore* store = GetInstance();
  if (store == nullptr) return;
  std::lock_guard<std::mutex> guard(store->fLock);
  for (NkFieldManager* manager : *store) {
    NkChordFinder* chordFinder = manager ? manager->GetChordFinder() : nullptr;
    if (chordFinder) chordFinder->ResetStepEstimate();
  }
}
