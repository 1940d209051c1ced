#!/usr/bin/env bash
# Sourced by the scripts that read the screen as a person would (after program_test_env.sh): the
# words and lines tesseract finds in a region, and a click on a word found there.
# "word x y" for each word the reader finds in a region of the screen, read N times as large.
screen_words() {  # x y w h N
  xwd -root -silent | convert xwd:- "$work/screen.png"
  convert "$work/screen.png" -crop "$3x$4+$1+$2" +repage -resize "$5"00% "$work/ocr.png"
  tesseract "$work/ocr.png" - tsv 2>/dev/null | awk -F'\t' -v x="$1" -v y="$2" -v s="$5" \
    'NR > 1 && $12 != "" { printf "%s %d %d\n", $12, x + ($7 + $9 / 2) / s, y + ($8 + $10 / 2) / s }'
}
# The text of a region, as the reader sees it.
screen_lines() {  # x y w h
  xwd -root -silent | convert xwd:- "$work/screen.png"
  convert "$work/screen.png" -crop "$3x$4+$1+$2" +repage -resize 300% "$work/ocr.png"
  tesseract "$work/ocr.png" - 2>/dev/null
}
# Clicks (button 1 or 3) the first word matching the pattern in the region (in any case when
# click_any_case is set: the reader takes an underlined first letter for another), trying a few
# times; button 0 only moves the pointer there (a cascade opens under the pointer). The place is
# kept in cx, cy: a menu opens where the pointer is.
click_word() {  # pattern button x y w h
  local spot="" try
  for try in 1 2 3 4 5 6; do
    spot=$(screen_words "$3" "$4" "$5" "$6" $((2 + try % 2)) | awk -v w="$1" -v any="${click_any_case:-}" \
      '(any ? tolower($1) ~ tolower(w) : $1 ~ w) { print $2, $3; exit }')
    [ -n "$spot" ] && break
    sleep 0.5
  done
  [ -n "$spot" ] || { shot "missing-$try.png"; fail "no \"$1\" on the screen"; }
  read -r cx cy <<<"$spot"
  xdotool mousemove --sync "$cx" "$cy"
  [ "$2" = 0 ] || xdotool click "$2"
  sleep 0.5
}
# The region where a menu opened at the last click, or its cascade opened to the right of it (upwards
# too, where the screen's bottom leaves it no room below).
near() { echo "$((cx > 5 ? cx - 5 : 0)) $((cy > 5 ? cy - 5 : 0)) 360 300"; }
cascade() { echo "$cx $((cy > 240 ? cy - 240 : 0)) 420 480"; }
# Waits up to 10 s until no visible window has the title; false if one still has it.
gone() {  # title
  for _ in $(seq 100); do xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0; sleep 0.1; done
  return 1
}
