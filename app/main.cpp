// vesk: the application's entry point.
#include <cstdio>
#include <exception>

#include "app/core/folders.h"
#include "app/core/logger.h"
#include "platform/plateforme_identite.h"

int main() {
  using namespace vesk;
  try {
    AppFolders folders = derive_app_folders(plateforme_identite::data_root(home_dir()), home_dir(),
#ifdef VESK_PACKAGED
                                            true
#else
                                            false
#endif
    );
    folders.BASE_DIR = get_base_dir();
    set_app_folders(folders);
    setup_app_logger(folders.LOG_FILE);
    app_log().info("Vesk " VESK_VERSION " started");
    std::printf("Vesk %s: data folder %s\n", VESK_VERSION, folders.DOCUMENTS_DIR.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "CRITICAL ERROR: %s\n", e.what());
    return 1;
  }
}
