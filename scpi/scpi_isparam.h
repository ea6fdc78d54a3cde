// Parameter-word test: "MAXimum", "ON", "OFF" and the like.
#pragma once

// 1 when text is keyword in its short form (the leading run without lower-case
// letters) or its long form, any letter case, followed by nothing but blanks;
// 0 otherwise and for NULL text.
int scpi_isParam(const char* keyword, const char* text);
