#include "web/app.h"

#include <cstdlib>

#include "web/app_config.h"
#include "web/dispatcher.h"
#include "web/server.h"
#include "web/session.h"

namespace web {

struct App::Impl {
  DispatchSetup setup;
  std::unique_ptr<SessionStore> sessions;
};

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
App::~App() = default;

base::Result<std::unique_ptr<App>> App::Init(const char* argv0) {
  std::optional<std::string> mode;
  if (const char* v = std::getenv(kRunModeEnv)) mode = v;
  AppConfigResult loaded = LoadAppConfig(AppConfigFolders(argv0), mode);
  if (loaded.error) return {nullptr, loaded.error};
  auto impl = std::make_unique<Impl>();
  impl->setup.config = std::move(loaded.value);
  impl->setup.directory_index = impl->setup.config.directory_index;
  impl->setup.statics.push_back({{"static"}, "static"});
  return {std::unique_ptr<App>(new App(std::move(impl))), base::Error()};
}

const AppConfig& App::Config() const { return impl_->setup.config; }

void App::SetStaticPath(std::string url_prefix, std::string folder) {
  Segments prefix = SplitPattern(url_prefix);
  for (auto& m : impl_->setup.statics) {
    if (m.prefix == prefix) {
      m.folder = std::move(folder);
      return;
    }
  }
  impl_->setup.statics.push_back({std::move(prefix), std::move(folder)});
}

void App::SetDirectoryIndex(bool on) {
  impl_->setup.directory_index = on;
  impl_->setup.config.directory_index = on;
}

void App::AddNamespace(Namespace ns) { impl_->setup.router.Add(ns); }

int App::Run() {
  if (impl_->setup.config.session_on && !impl_->sessions) {
    impl_->sessions = std::make_unique<SessionStore>();
    impl_->setup.sessions = impl_->sessions.get();
  }
  return Serve(impl_->setup);
}

}  // namespace web
