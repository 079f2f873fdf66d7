#pragma once
// Stand-in for the one subsystem the core drives that is not part of the
// server yet: the master-list announcer. It has the operation the core calls
// on the real one, so replacing it touches only its callers' includes.

namespace qor::standin {

// The master-list announcer; a real one starts announcing when `announce` is on.
class MasterServer {
 public:
  static MasterServer& GetInstance();
};

}  // namespace qor::standin
