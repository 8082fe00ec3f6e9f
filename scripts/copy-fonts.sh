#!/usr/bin/env bash
# Copies the page fonts out of the npm font packages (all under the SIL Open Font License) into
# ui/main/fonts/, where the page's fonts.css finds them and the build embeds them with the page.
# The copies are not kept in git: `make deps` brings them back.
set -euo pipefail
cd "$(dirname "$0")/.."

out=ui/main/fonts
mkdir -p "$out"

# package  file-name prefix  variant (the axis or weight part of the file name)
fonts=(
  "@fontsource-variable/manrope manrope wght"
  "@fontsource-variable/unbounded unbounded wght"
  "@fontsource-variable/inter-tight inter-tight wght"
  "@fontsource-variable/onest onest wght"
  "@fontsource-variable/geist geist wght"
  "@fontsource-variable/geist-mono geist-mono wght"
  "@fontsource-variable/martian-mono martian-mono wght"
  "@fontsource-variable/literata literata wght"
  "@fontsource-variable/jetbrains-mono jetbrains-mono wght"
  "@fontsource/ibm-plex-mono ibm-plex-mono 400"
  "@fontsource/ibm-plex-mono ibm-plex-mono 600"
)

for entry in "${fonts[@]}"; do
  read -r package prefix variant <<<"$entry"
  for subset in latin cyrillic; do
    from="node_modules/$package/files/$prefix-$subset-$variant-normal.woff2"
    if [ ! -f "$from" ]; then
      echo "copy-fonts: $from is missing (run npm ci)" >&2
      exit 1
    fi
    cp -p "$from" "$out/$prefix-$subset-$variant.woff2"
  done
done

# The roulette page for OBS carries its own three families next to it.
out=ui/roulette/fonts
mkdir -p "$out"
for prefix in unbounded manrope jetbrains-mono; do
  for subset in latin cyrillic; do
    cp -p "$out/../../main/fonts/$prefix-$subset-wght.woff2" "$out/$prefix-$subset-wght.woff2"
  done
done
