#!/usr/bin/env bash
# Draws the images of both editions into korvo_plugin/ and tavrin_plugin/ beside this script.
# A maintainer's tool, not part of the build: the images are checked in. Needs ImageMagick 6 ("convert") and the
# DejaVu fonts. Each picture is drawn at four times its size and scaled down, which smooths its edges.
set -euo pipefail
cd "$(dirname "$0")"

FONT_BOLD=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf

# draw OUT SIZE DRAW...: a transparent square picture of SIZE pixels; DRAW holds ImageMagick draw options in
# coordinates of a 4 * SIZE canvas.
draw() {
    local out=$1 size=$2
    shift 2
    local big=$((size * 4))
    convert -size "${big}x${big}" xc:none "$@" -filter Lanczos -resize "${size}x${size}" -strip "PNG32:${out}"
}

# logo OUT SIZE COLOUR LETTER: a rounded square in the edition's colour with a white initial.
logo() {
    local out=$1 size=$2 colour=$3 letter=$4
    local big=$((size * 4)) radius=$((size * 4 / 5)) pad=$((size / 8 * 4 + 2))
    draw "$out" "$size" \
        -fill "$colour" -draw "roundrectangle ${pad},${pad} $((big - pad - 1)),$((big - pad - 1)) ${radius},${radius}" \
        -fill white -font "$FONT_BOLD" -pointsize $((big * 3 / 5)) -gravity center -annotate +0+$((big / 40)) "$letter"
}

# certificate OUT COLOUR: a sheet with text lines and a seal with two ribbons.
certificate() {
    local out=$1 colour=$2
    draw "$out" 32 \
        -fill white -stroke '#6b7480' -strokewidth 4 -draw "roundrectangle 14,8 98,112 8,8" \
        -stroke '#9aa3ad' -strokewidth 5 -draw "line 30,32 82,32" -draw "line 30,48 82,48" -draw "line 30,64 60,64" \
        -stroke none -fill "$colour" -draw "polygon 78,92 70,124 84,114 96,126 96,94" \
        -fill "$colour" -draw "circle 88,86 88,66" -fill white -draw "circle 88,86 88,76"
}

# loader OUT COLOUR: twelve frames of eight dots running round a circle, the lead dot darkest.
loader() {
    local out=$1 colour=$2 frames=() frame dot
    local tmp
    tmp=$(mktemp -d)
    for frame in $(seq 0 11); do
        local args=()
        for dot in $(seq 0 7); do
            local age=$(((dot - frame % 8 + 8) % 8))
            local angle
            angle=$(awk -v d="$dot" -v f="$frame" 'BEGIN { print (d * 45 + f * 30) * 3.14159265 / 180 }')
            local x y r
            x=$(awk -v a="$angle" 'BEGIN { printf "%d", 80 + 56 * sin(a) }')
            y=$(awk -v a="$angle" 'BEGIN { printf "%d", 80 - 56 * cos(a) }')
            r=$((9 + (7 - age) * 2))
            args+=(-fill "rgba($colour,$(awk -v g="$age" 'BEGIN { printf "%.2f", 1 - g * 0.11 }'))"
                -draw "circle $x,$y $((x + r)),$y")
        done
        convert -size 160x160 xc:white "${args[@]}" -filter Lanczos -resize 40x40 "$tmp/$(printf %02d "$frame").png"
        frames+=("$tmp/$(printf %02d "$frame").png")
    done
    convert -delay 8 -loop 0 "${frames[@]}" -layers Optimize "$out"
    rm -rf "$tmp"
}

# mark OUT SIZE COLOUR KIND: a filled circle with a white tick or cross.
mark() {
    local out=$1 size=$2 colour=$3 kind=$4 big=$(($2 * 4))
    local c=$((big / 2)) r=$((big / 2 - 3)) w=$((big / 10))
    local symbol
    if [[ $kind == tick ]]; then
        symbol="polyline $((big * 27 / 100)),$((big * 52 / 100)) $((big * 43 / 100)),$((big * 68 / 100)) $((big * 73 / 100)),$((big * 35 / 100))"
    else
        symbol="path 'M $((big * 33 / 100)),$((big * 33 / 100)) L $((big * 67 / 100)),$((big * 67 / 100)) M $((big * 67 / 100)),$((big * 33 / 100)) L $((big * 33 / 100)),$((big * 67 / 100))'"
    fi
    draw "$out" "$size" -fill "$colour" -draw "circle $c,$c $c,$((c - r))" \
        -fill none -stroke white -strokewidth "$w" -draw "stroke-linecap round stroke-linejoin round $symbol"
}

attention() {
    local out=$1 colour=$2
    draw "$out" 32 -fill "$colour" -stroke "$colour" -strokewidth 10 -draw "stroke-linejoin round polygon 64,12 118,112 10,112" \
        -stroke none -fill white -draw "roundrectangle 58,40 70,84 6,6" -draw "circle 64,98 64,91"
}

token() {
    local out=$1 colour=$2
    draw "$out" 32 -fill '#c8ccd2' -draw "roundrectangle 82,44 122,84 4,4" -fill '#8b929b' -draw "rectangle 96,54 108,62" \
        -draw "rectangle 96,66 108,74" -fill "$colour" -draw "roundrectangle 6,30 90,98 18,18" \
        -fill white -draw "circle 30,64 30,54"
}

find_icon() {
    local out=$1 colour=$2
    draw "$out" 16 -fill none -stroke "$colour" -strokewidth 7 -draw "circle 26,26 26,8" \
        -strokewidth 9 -draw "stroke-linecap round line 40,40 56,56"
}

# arrow OUT COLOUR DIRECTION: a chevron pointing up or down.
arrow() {
    local out=$1 colour=$2 direction=$3 points
    if [[ $direction == up ]]; then points="14,40 32,22 50,40"; else points="14,24 32,42 50,24"; fi
    draw "$out" 16 -fill none -stroke "$colour" -strokewidth 7 \
        -draw "stroke-linecap round stroke-linejoin round polyline $points"
}

# checkbox OUT BORDER FILL TICK: a rounded box, ticked when TICK is not "none".
checkbox() {
    local out=$1 border=$2 fill=$3 tick=$4
    local args=(-fill "$fill" -stroke "$border" -strokewidth 5 -draw "roundrectangle 4,4 59,59 10,10")
    if [[ $tick != none ]]; then
        args+=(-fill none -stroke "$tick" -strokewidth 7
            -draw "stroke-linecap round stroke-linejoin round polyline 16,33 27,44 48,20")
    fi
    draw "$out" 16 "${args[@]}"
}

clear_icon() {
    local out=$1 colour=$2
    draw "$out" 20 -fill "$colour" -draw "circle 40,40 40,6" \
        -fill none -stroke white -strokewidth 7 -draw "stroke-linecap round path 'M 28,28 L 52,52 M 52,28 L 28,52'"
}

# edition FOLDER COLOUR RGB LETTER
edition() {
    local dir=$1 colour=$2 rgb=$3 letter=$4
    mkdir -p "$dir"
    for size in 16 32 64 128; do
        logo "$dir/logo_${size}x${size}.png" "$size" "$colour" "$letter"
    done
    convert "$dir/logo_16x16.png" "$dir/logo_32x32.png" "$dir/logo_64x64.png" "$dir/logo_128x128.png" "$dir/icon.ico"
    certificate "$dir/certificate_32x32.png" "$colour"
    loader "$dir/loader.gif" "$rgb"
    clear_icon "$dir/clear.png" '#a3a9b1'
    mark "$dir/ok.png" 32 '#2e9d4f' tick
    mark "$dir/error.png" 32 '#d93b3b' cross
    attention "$dir/attention.png" '#f0a020'
    token "$dir/token.png" "$colour"
    find_icon "$dir/find.png" '#6b7480'
    arrow "$dir/arrow_down_disabled.png" '#c3c8ce' down
    checkbox "$dir/checkbox_selected.png" "$colour" "$colour" white
    checkbox "$dir/checkbox_unselected.png" '#8b929b' white none
    checkbox "$dir/checkbox_selected_disabled.png" '#c3c8ce' '#c3c8ce' white
    checkbox "$dir/checkbox_unselected_disabled.png" '#d4d8dd' '#f1f2f4' none
}

edition korvo_plugin '#1f6fd1' '31,111,209' K
arrow korvo_plugin/arrow_up_default.png '#3c4550' up
arrow korvo_plugin/arrow_down_default.png '#3c4550' down
arrow korvo_plugin/arrow_up_disabled.png '#c3c8ce' up

edition tavrin_plugin '#0f8a6c' '15,138,108' Т
arrow tavrin_plugin/arrow_up.png '#3c4550' up
arrow tavrin_plugin/arrow_down.png '#3c4550' down
clear_icon tavrin_plugin/clearWrong.png '#d93b3b'
