// The portable build has no way to download or start a Windows setup program; its stand-in says so
// instead of pretending, so that a test that reaches it by mistake fails with a clear message.

#include "common/error.h"
#include "update/setup_download.h"

namespace quarn {
namespace {

class UnsupportedSetupDownloader final : public SetupDownloader {
public:
    void download_file(const std::string&, const std::filesystem::path&, int, const DownloadProgress&,
                       const DownloadLimits&) override {
        throw Error("UnsupportedError",
                    "Auf dieser Plattform koennen keine Setup-Programme heruntergeladen werden.");
    }

    void start_verified_setup(const std::filesystem::path&, std::uintmax_t, std::string_view, bool,
                              const SetupStarting&) override {
        throw Error("UnsupportedError",
                    "Auf dieser Plattform koennen keine Setup-Programme gestartet werden.");
    }
};

}  // namespace

std::unique_ptr<SetupDownloader> make_system_setup_downloader() {
    return std::make_unique<UnsupportedSetupDownloader>();
}

}  // namespace quarn
