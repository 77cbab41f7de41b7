# Writes a header that holds a text file as a string constant.
# cmake -DINPUT=FILE -DOUTPUT=HEADER -DNAME=IDENTIFIER -P embed.cmake
file(READ "${INPUT}" text)
file(WRITE "${OUTPUT}" "// Made from ${INPUT} at build time.\n#pragma once\n\n"
  "inline constexpr const char ${NAME}[] = R\"corvane-embed(${text})corvane-embed\";\n")
