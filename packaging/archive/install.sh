#!/bin/sh
# Installs this Zorvane Menvo for the current user, without root: the version goes beside the
# earlier ones in ~/.local/lib/zorvane-menvo/<version>, the `current` link is switched to it in one
# rename (the earlier versions stay, for going back), a launcher goes to ~/.local/bin/menvo and the
# desktop entry and icons to ~/.local/share. MENVO_PREFIX moves ~/.local.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
version=$(cat "$here/VERSION")
prefix=${MENVO_PREFIX:-$HOME/.local}
lib=$prefix/lib/zorvane-menvo
id=com.tarnwick.zorvane.menvo.desktop

mkdir -p "$lib" "$prefix/bin" "$prefix/share/applications"
if [ ! -d "$lib/$version" ]; then
  staging=$(mktemp -d "$lib/.$version.XXXXXX")
  cp -R "$here/bin" "$here/share" "$staging/"
  chmod 755 "$staging"
  mv "$staging" "$lib/$version"
fi
ln -sfn "$version" "$lib/.current.new"
mv -T "$lib/.current.new" "$lib/current"

launcher=$prefix/bin/menvo
printf '#!/bin/sh\nexec "%s/current/bin/menvo" "$@"\n' "$lib" >"$launcher.new"
chmod 755 "$launcher.new"
mv "$launcher.new" "$launcher"

sed "s|^Exec=.*|Exec=$launcher %u|" "$lib/current/share/applications/$id.desktop" \
  >"$prefix/share/applications/$id.desktop"
for icon in "$lib"/current/share/icons/hicolor/*/apps/"$id".*; do
  size=$(basename "$(dirname "$(dirname "$icon")")")
  mkdir -p "$prefix/share/icons/hicolor/$size/apps"
  cp "$icon" "$prefix/share/icons/hicolor/$size/apps/"
done
command -v update-desktop-database >/dev/null && update-desktop-database -q "$prefix/share/applications" || true
echo "Zorvane Menvo $version installed: $launcher"
