#!/usr/bin/env bash
# Sourced by program_test_env.sh for the scripts that read the screen as a person would: the words
# and lines tesseract finds in a region, a click on a word found there, and the waits for a text.
# "word x y" for each word the reader finds in a region of the screen, read N times as large.
screen_words() {  # x y w h N
  xwd -root -silent | convert xwd:- -crop "$3x$4+$1+$2" +repage -resize "$5"00% "$work/ocr.png"
  tesseract "$work/ocr.png" - tsv 2>/dev/null | awk -F'\t' -v x="$1" -v y="$2" -v s="$5" \
    'NR > 1 && $12 != "" { printf "%s %d %d\n", $12, x + ($7 + $9 / 2) / s, y + ($8 + $10 / 2) / s }'
}
# The text of a region, as the reader sees it.
screen_lines() {  # x y w h
  xwd -root -silent | convert xwd:- -crop "$3x$4+$1+$2" +repage -resize 300% "$work/ocr.png"
  tesseract "$work/ocr.png" - 2>/dev/null
}
# Clicks (button 1 or 3) the first word matching the pattern in the region (in any case when
# click_any_case is set: the reader takes an underlined first letter for another), once the reader
# finds it; button 0 only moves the pointer there (a cascade opens under the pointer). The place is
# kept in cx, cy: a menu opens where the pointer is. Returns once the program has answered.
click_word() {  # pattern button x y w h
  find_word "$1" "$3" "$4" "$5" "$6"
  point "$cx" "$cy"
  [ "$2" = 0 ] || xdotool click "$2"
  settled
}
# The place of the first word matching the pattern in the region, kept in cx, cy, once the reader
# finds it there (read at two scales in turn: each misreads words the other reads); fails after
# $wait_limit seconds without it.
find_word() {  # pattern x y w h
  local spot="" try=0 end=$((SECONDS + wait_limit))
  while :; do
    try=$((try + 1))
    spot=$(screen_words "$2" "$3" "$4" "$5" $((2 + try % 2)) | awk -v w="$1" -v any="${click_any_case:-}" \
      '(any ? tolower($1) ~ tolower(w) : $1 ~ w) { print $2, $3; exit }')
    [ -z "$spot" ] && ((SECONDS < end)) || break
  done
  [ -n "$spot" ] || { shot "missing-$(tr -c 'A-Za-z0-9\n' - <<<"$1").png"; fail "waited ${wait_limit}s for \"$1\" on the screen"; }
  read -r cx cy <<<"$spot"
}
# Clicks (button 1) the push button of the window WINDOW whose label matches the pattern, once there
# is one: each of the toolkit's controls is an X window of its own, so the buttons are found in the
# window's tree (the small windows of a button's height) and only the label inside each one's border
# is read. The reader then sees the same pixels in every run; read over a strip of the dialog, the
# same "OK" was misread for minutes when the text beside it changed. The centre is kept in cx, cy.
click_button() {  # pattern window
  wait_until "a button \"$1\" in window $2" button_found "$1" "$2"
  point "$cx" "$cy" click 1
  settled
}
button_found() {  # pattern window
  local spot
  spot=$(button_places "$2" | while read -r x y w h; do
    xwd -root -silent | convert xwd:- -crop "$((w - 6))x$((h - 6))+$((x + 3))+$((y + 3))" +repage -resize 300% "$work/button.png"
    label=$(tesseract "$work/button.png" - --psm 7 2>/dev/null | tr -d '\n')
    ! grep -qE "$1" <<<"$label" || { echo "$((x + w / 2)) $((y + h / 2))"; break; }
  done)
  [ -n "$spot" ] && read -r cx cy <<<"$spot"
}
# "X Y W H" on the screen of each window in WINDOW's tree as tall as a push button (17 to 40 pixels),
# at most 300 wide and wholly inside WINDOW (a control placed past its window's edge is cut off,
# unseen).
button_places() {  # window
  local left top right bottom
  read -r left top right bottom < <(xwininfo -id "$1" 2>/dev/null |
    awk -F: '/Absolute upper-left X/ { x = $2 } /Absolute upper-left Y/ { y = $2 } /^ +Width/ { w = $2 }
             /^ +Height/ { h = $2 } END { print x + 0, y + 0, x + w, y + h }')
  xwininfo -tree -id "$1" 2>/dev/null | sed -nE 's/.* ([0-9]+)x([0-9]+)[+-][0-9-]+[+-][0-9-]+ +\+(-?[0-9]+)\+(-?[0-9]+)$/\3 \4 \1 \2/p' |
    awk -v l="$left" -v t="$top" -v r="$right" -v b="$bottom" \
      '$4 >= 17 && $4 <= 40 && $3 >= 20 && $3 <= 300 && $1 >= l && $2 >= t && $1 + $3 <= r && $2 + $4 <= b' | sort -u
}
# `wait_text PATTERN X Y W H`: the text of the region (as screen_lines reads it, lines joined by
# spaces) matches the extended pattern, kept in $text; fails after $wait_limit seconds naming what
# was awaited and what was read last. `wait_no_text` waits for the pattern to be gone instead.
wait_text() {  # pattern x y w h
  wait_until "\"$1\" in the screen's text at $2,$3 ${4}x$5" text_matches "$@"
}
wait_no_text() {  # pattern x y w h
  wait_until "no \"$1\" in the screen's text at $2,$3 ${4}x$5" text_lacks "$@"
}
text_matches() { text=$(screen_lines "$2" "$3" "$4" "$5" | tr '\n' ' ') seen=$text; grep -qE "$1" <<<"$text"; }
text_lacks() { ! text_matches "$@"; }
# Chooses a menu's row by the first word matching the pattern in the region, as a person does: the
# pointer moved onto the row, the click only once the menu has answered the move (the row shows it
# is under the pointer). The menu runs its command on the release only when the row took the pointer
# first; under load the row could still be waiting for that when the click came, and the menu closed
# with nothing done.
choose_word() {  # pattern x y w h
  find_word "$@"
  point "$cx" "$cy"
  settled
  xdotool click 1
  settled
}
# `wait_page PATTERN NAME`: the page of a wizard at X, Y (WIDTH wide) whose title matches (the size
# page comes after the file systems' analysis, which may take minutes), then settled (its focus
# drawn).
wait_page() {  # pattern name
  wait_limit=300 wait_until "the wizard's $2 page (\"$1\")" title_reads "$1"
  settled
}
title_reads() { seen=$(screen_lines "$X" "$Y" "$WIDTH" 60 | tr '\n' ' '); grep -q "$1" <<<"$seen"; }
# The region where a menu opened at the last click, or its cascade opened to the right of it (upwards
# too, where the screen's bottom leaves it no room below).
near() { echo "$((cx > 5 ? cx - 5 : 0)) $((cy > 5 ? cy - 5 : 0)) 360 300"; }
cascade() { echo "$cx $((cy > 240 ? cy - 240 : 0)) 420 480"; }
# Finds a tool-bar button by its picture: the place in a region of the screen where the button's
# icon (pictures/NAME_SIZE.png; SIZE 24, the medium icons, unless given) differs least, failing when
# even that place is far from the picture (the button is not there, or greyed). The toolkit draws a picture's every pixel that is not
# wholly clear as opaque, so the picture is compared so, on the region's commonest colour (the bar's).
# The picture's centre is kept in bx, by; button 0 only finds it, 1 or 3 also clicks it.
click_picture() {  # name button x y w h [size]
  local side=${7:-24} back found score
  local picture=$TABULON_BINARY_DIR/pictures/$1_$side.png
  [ -f "$picture" ] || fail "no picture $picture"
  # Polled: under load a window just resized can take seconds to lay its tool bars out again.
  local end=$((SECONDS + wait_limit))
  while :; do
    xwd -root -silent | convert xwd:- -crop "$5x$6+$3+$4" +repage "$work/region.png"
    back=$(convert "$work/region.png" -format %c histogram:info:- |
      awk '$1 + 0 > n { n = $1 + 0; c = $3 } END { print c }')
    convert "$picture" -channel A -threshold 0 +channel -background "$back" -flatten "$work/picture.png"
    # compare answers "DISTANCE (NORMALISED) @ X,Y" for the best place of the picture's top left.
    found=$(compare -metric RMSE -subimage-search "$work/region.png" "$work/picture.png" null: 2>&1 |
      awk -v x="$3" -v y="$4" -v h=$((side / 2)) '/@/ { split($4, p, ","); gsub(/[()]/, "", $2); print $2, x + p[1] + h, y + p[2] + h }') || true
    read -r score bx by <<<"$found"
    [ -n "$score" ] && awk -v s="$score" 'BEGIN { exit !(s < 0.1) }' && break
    ((SECONDS < end)) || break
  done
  [ -n "$score" ] && awk -v s="$score" 'BEGIN { exit !(s < 0.1) }' ||
    { shot "missing-$1.png"; fail "waited ${wait_limit}s for a button with the picture $1 on the screen (closest: $found)"; }
  point "$bx" "$by"
  [ "$2" = 0 ] || xdotool click "$2"
  settled
}
# Finds the arrow of the menu button beside a tool-bar button (the step lists beside Undo and Redo):
# the black triangle nearest right of the button's picture. Its centre is kept in ax, ay; button 0
# only finds it, 1 also clicks it.
click_arrow_beside() {  # name button x y w h
  local box left top w h
  click_picture "$1" 0 "$3" "$4" "$5" "$6"
  box=$(xwd -root -silent | convert xwd:- -crop "48x24+$((bx + 13))+$((by - 12))" +repage -fuzz 5% \
    -fill white +opaque black -trim -format '%X %Y %w %h' info: 2>/dev/null) || true
  read -r left top w h <<<"$box"
  [ -n "$h" ] && [ "$w" -ge 3 ] || { shot "missing-arrow-$1.png"; fail "no arrow beside $1 ($box)"; }
  ax=$((bx + 13 + left + w / 2)) ay=$((by - 12 + top + h / 2))
  point "$ax" "$ay"
  [ "$2" = 0 ] || xdotool click "$2"
  settled
}
# The height of disk 1's heading in the partition list of the main window at X, Y (right of the
# explorer column, under the tool bars, whose height follows their icon size): kept in heading.
find_list_heading() {
  find_word '^Disk$' "$((X + 229))" "$((Y + 50))" 300 100
  heading=$cy
}
