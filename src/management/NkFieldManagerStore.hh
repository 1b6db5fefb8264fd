#ifndef NK_FIELDMANAGERSTORE_HH
#define NK_FIELDMANAGERSTORE_HH

#include <mutex>
#include <vector>

class NkFieldManager;

// The registry of the field managers built on one thread, in registration
// order.  Every thread has its own, made when the thread builds its first
// manager: a host that runs one chain per thread never shares it, and
// Clean() and ClearAllChordFindersState() act on the calling thread's
// managers only.
//
// A manager belongs to the registry of the thread that built it and
// remembers it, so that deleting it on another thread removes it from the
// right registry; each registry has a lock for that one cross-thread write.
// Reading the registry through its vector interface is for its own thread.
//
// Ownership: Clean() deletes every manager still listed (their owned chord
// finders go with them).  It runs when the thread ends (for the main thread,
// at process exit, before static objects are destroyed).  A manager that
// another thread deletes must therefore be deleted before the thread that
// built it ends.  Managers built on a thread after its registry is gone
// (from destructors run at its end) are not registered; their owner deletes
// them.
class NkFieldManagerStore : public std::vector<NkFieldManager*> {
 public:
  // The calling thread's registry; nullptr once it has been destroyed at the
  // thread's end.
  static NkFieldManagerStore* GetInstance();

  // Lists the manager in the calling thread's registry.  A manager that
  // already belongs to another thread's registry is refused with a warning:
  // both registries would delete it.
  static void Register(NkFieldManager* manager);
  // Removes every entry of the manager from the registry it belongs to,
  // whichever thread calls; nothing for a manager not listed.
  static void DeRegister(NkFieldManager* manager);
  static void Clean();
  // Resets the step estimate of the calling thread's managers' chord
  // finders.
  static void ClearAllChordFindersState();

  virtual ~NkFieldManagerStore();

  NkFieldManagerStore(const NkFieldManagerStore&) = delete;
  NkFieldManagerStore& operator=(const NkFieldManagerStore&) = delete;

 private:
  NkFieldManagerStore();

  // Guards the vector against a manager of this thread deleted on another.
  std::mutex fLock;
};

#endif
