#!/usr/bin/env bash
# Installs what the /swagger page and its browser tests need:
#   - Debian's chromium (the browser the tests drive; never a downloaded build)
#     and nodejs/npm;
#   - the npm packages pinned in tests/browser/package.json into
#     tests/browser/node_modules (playwright-core, the OpenAPI validator,
#     swagger-ui-dist);
#   - Swagger UI's browser files copied from swagger-ui-dist into
#     swagger/swagger-ui/, where swagger/index.html loads them.
# None of these files is committed (see swagger/.gitignore and
# tests/browser/.gitignore). Safe to run again: what is there is kept.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
browser_dir="$root/tests/browser"
ui_dir="$root/swagger/swagger-ui"

# --- Debian packages (a node/npm that came from elsewhere is fine as it is)
missing=()
dpkg-query -W -f='${Status}' chromium 2>/dev/null | grep -q 'install ok installed' || missing+=(chromium)
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
command -v chromium >/dev/null || { echo "install-web-tools: chromium is not on PATH" >&2; exit 1; }
# playwright-core needs node 20 or later.
node_major=$(node -p 'process.versions.node.split(".")[0]')
[ "$node_major" -ge 20 ] || { echo "install-web-tools: node $(node --version) is too old; 20 or later is needed" >&2; exit 1; }

# --- npm packages, at the versions pinned in package.json. No install
# scripts run: none of these packages needs one, and swagger-ui-dist's
# dependency would otherwise try to report the install over the network.
installed_as_pinned() {
  # shellcheck disable=SC2016  # JavaScript, not shell, expands the ${...}
  (cd "$browser_dir" && node --input-type=module -e '
    import { readFileSync } from "node:fs";
    const deps = JSON.parse(readFileSync("package.json", "utf8")).dependencies;
    for (const [name, version] of Object.entries(deps)) {
      let got;
      try { got = JSON.parse(readFileSync(`node_modules/${name}/package.json`, "utf8")).version; }
      catch { process.exit(1); }
      if (got !== version) process.exit(1);
    }') 2>/dev/null
}
if ! installed_as_pinned; then
  (cd "$browser_dir" && npm install --no-package-lock --no-audit --no-fund --ignore-scripts --loglevel=error)
fi

# --- Swagger UI's files beside index.html
dist="$browser_dir/node_modules/swagger-ui-dist"
mkdir -p "$ui_dir"
for f in swagger-ui.css swagger-ui-bundle.js swagger-ui-standalone-preset.js \
         favicon-16x16.png favicon-32x32.png LICENSE; do
  cmp -s "$dist/$f" "$ui_dir/$f" || cp "$dist/$f" "$ui_dir/$f"
done
