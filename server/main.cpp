#include <cstdlib>
#include <exception>
#include <iostream>

#include "server/CommandLine.h"
#include "server/PluginManager.h"
#include "server/RunServer.h"
#include "server/common/Console.h"

int main(int argc, char** argv) {
  qor::g_programPath = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  qor::ParseCommandLine(argc, argv);
  try {
    const qor::CommandLine& options = *qor::CommandLine::GetInstance();
    if (options.Has(qor::kGenerateCodeCacheOption)) {
      std::cout << "ERROR: generate-client-side-code-cache is only available on Microsoft Windows currently."
                << std::endl;
      std::exit(1);
    }
    qor::RunServer(qor::PluginManager::GetInstance());
  } catch (const std::exception& error) {
    // A start that ends must tell the owner what to fix: a configuration
    // value the server cannot use, a folder it cannot create ...
    std::cout << qor::ErrorPrefix() << error.what() << std::endl;
  }
  return 1;
}
