/*
 * Hands out one shared announcer, built on the first GetInstance call.
 */
#include "server/StandIns.h"

namespace qor::standin {

MasterServer& MasterServer::GetInstance() {
  static MasterServer instance;
  return instance;
}

}  // namespace qor::standin
