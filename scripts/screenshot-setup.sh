# Sourced by the screenshot scripts (bash): sets checkout, build (the first argument, default
# build) and shots (docs/, or SHOTS_DIR), runs the calling script again under a private Xvfb
# (scripts/with-xvfb.sh) unless it already runs there, and checks for xdotool and ImageMagick.
cd "$(dirname "$0")/.."
checkout=$PWD
build=${1:-build}
[[ $build = /* ]] || build=$checkout/$build
shots=${SHOTS_DIR:-$checkout/docs}

if [[ -z ${DISPLAY:-} || ${GLX_IN_XVFB:-} != 1 ]]; then
  GLX_IN_XVFB=1 exec "$checkout/scripts/with-xvfb.sh" "$0" "$@"
fi
for tool in xdotool import; do
  command -v $tool >/dev/null || { echo "screenshots: $tool is missing (make setup)" >&2; exit 1; }
done
