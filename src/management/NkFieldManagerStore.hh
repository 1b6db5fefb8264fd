#ifndef NK_FIELDMANAGERSTORE_HH
#define NK_FIELDMANAGERSTORE_HH

#include <vector>

class NkFieldManager;

// The process-wide registry of all field managers, in registration order.
// Managers register and deregister themselves.  Clean() deletes every
// manager still listed (their owned chord finders go with them); it also
// runs when the registry is destroyed at process exit.  Not thread-safe:
// used from the tracking thread only.
class NkFieldManagerStore : public std::vector<NkFieldManager*> {
 public:
  static NkFieldManagerStore* GetInstance();

  static void Register(NkFieldManager* manager);
  // Removes the first entry equal to manager; nothing while Clean runs.
  static void DeRegister(NkFieldManager* manager);
  static void Clean();
  // Resets the step estimate of every registered manager's chord finder.
  static void ClearAllChordFindersState();

  virtual ~NkFieldManagerStore();

  NkFieldManagerStore(const NkFieldManagerStore&) = delete;
  NkFieldManagerStore& operator=(const NkFieldManagerStore&) = delete;

 private:
  NkFieldManagerStore();

  static NkFieldManagerStore* fgInstance;
  static bool locked;
};

#endif
