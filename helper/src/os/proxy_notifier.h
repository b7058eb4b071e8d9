#pragma once
// Telling running programs that the Internet settings changed.

namespace helper::os {

class ProxySettingsNotifier {
 public:
  virtual ~ProxySettingsNotifier() = default;
  // InternetSetOptionW SETTINGS_CHANGED, then REFRESH; their results are not
  // looked at.
  virtual void notify_settings_changed() = 0;
};

ProxySettingsNotifier& real_proxy_settings_notifier();

}  // namespace helper::os
