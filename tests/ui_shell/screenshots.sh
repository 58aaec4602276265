#!/usr/bin/env bash
# The signed-in gallery: `menvo --screenshot DIR` against the test backend's demo account writes
# the layout, the start page (top and bottom), the settings (top, its profile form, its sync and
# danger sections with a given-up change), the update dialog, the sync and notification drawers, the palette, the patient list, a patient's measurements with the
# new-session form, the food library and the meal plans in light and dark for en, es and it; each is a real
# PNG, and the themes and languages really differ.
set -euo pipefail
menvo=$1 backend_dir=$2 out=$3
# shellcheck disable=SC1091
. "$backend_dir/env"
rm -rf "$out" "$out.config"
MENVO_CONFIG_DIR="$out.config" MENVO_INSTANCE_SOCKET="menvo-shots-$$" \
  MENVO_BACKEND_URL="$MENVO_SUPABASE_URL" MENVO_BACKEND_ANON_KEY="$MENVO_SUPABASE_ANON_KEY" \
  MENVO_SCREENSHOT_EMAIL="$MENVO_DEMO_EMAIL" MENVO_SCREENSHOT_PASSWORD="$MENVO_DEMO_PASSWORD" \
  MENVO_WEBSITE_URL="https://menvo.example" \
  "$menvo" --screenshot "$out/"
fail() { echo "FAIL: $*" >&2; exit 1; }
views=(layout dashboard dashboard-lower settings settings-edit settings-lower update-dialog sync-drawer inbox-drawer palette patients patients-table patient patient-lower patient-delete patient-empty anthropometry measurement-form foods meal-plans)
for view in "${views[@]}"; do
  for lang in en es it; do
    for theme in light dark; do
      f="$out/$view-$lang-$theme.png"
      [[ -s $f ]] || fail "missing $f"
      [[ $(head -c 8 "$f" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] || fail "$f is not a PNG"
    done
    cmp -s "$out/$view-$lang-light.png" "$out/$view-$lang-dark.png" && fail "$view $lang: light and dark are the same"
  done
  cmp -s "$out/$view-en-light.png" "$out/$view-es-light.png" && fail "$view: en and es are the same"
done
cmp -s "$out/layout-en-light.png" "$out/palette-en-light.png" && fail "the palette did not open"
cmp -s "$out/anthropometry-en-light.png" "$out/measurement-form-en-light.png" && fail "the measurement form did not open"
echo "$(( ${#views[@]} * 6 )) screenshots in $out"
