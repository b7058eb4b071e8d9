/*
 * Asks WinINet to pick up changed internet settings. The first option announces the change and the
 * second makes it reload them. Both apply globally because no internet handle is given, and their
 * results are ignored.
 */
#include "os/proxy_notifier.h"

#include <windows.h>
#include <wininet.h>

namespace helper::os {
namespace {

class Win32ProxySettingsNotifier final : public ProxySettingsNotifier {
 public:
  void notify_settings_changed() override {
    ::InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
    ::InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
  }
};

}  // namespace

ProxySettingsNotifier& real_proxy_settings_notifier() {
  static Win32ProxySettingsNotifier notifier;
  return notifier;
}

}  // namespace helper::os
