#include "server/StandIns.h"

#include "server/common/Console.h"

namespace qor::standin {

ResourceTransfer& ResourceTransfer::GetInstance() {
  static ResourceTransfer* instance = new ResourceTransfer();
  return *instance;
}

MasterServer& MasterServer::GetInstance() {
  static MasterServer instance;
  return instance;
}

void ScriptRuntime::Run(std::ostream& out) {
  out << console::kError
      << "This server build has no JavaScript runtime: set \"enable-nodejs\" to false in the configuration file "
         "to run it with native plug-ins only.\n"
      << std::flush;
}

}  // namespace qor::standin
