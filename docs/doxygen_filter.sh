#!/bin/sh
# Doxygen's input filter for the library's headers: their plain // comments are the reference's
# text, so a comment line is read as /// and a comment after a member on its line as ///<.
exec sed -e 's|^\([[:space:]]*\)//\([^/]\)|\1///\2|' -e 's|^\([[:space:]]*\)//$|\1///|' \
    -e 's|\([;,{]\)[[:space:]]*//\([^/]\)|\1 ///<\2|' "$1"
