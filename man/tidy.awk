# Tidies scdoc's roff for mandoc -Tlint: drops the paragraph macros that
# start no paragraph (right after a heading, or right before another block
# macro, moved out of the end of an indented block), and breaks filled text lines longer than 80 bytes at a blank.
function flush_text(line,    cut) {
  while (length(line) > 80) {
    cut = 80
    while (cut > 1 && substr(line, cut, 1) != " ") cut--
    if (cut <= 1) break
    print substr(line, 1, cut - 1)
    line = substr(line, cut + 1)
    if (line ~ /^[.']/) line = "\\&" line
  }
  print line
}
function emit(line) {
  # scdoc ends an indented block with ".P" then ".RE": the paragraph belongs after it.
  if (pending && line ~ /^\.RE( |$)/) {
    print line
    return
  }
  if (pending && !(line ~ /^\.(SH|SS|P|PP|RS|RE|TP|IP|sp)( |$)/)) print ".P"
  pending = 0
  if (line ~ /^\.nf/) literal = 1
  if (line ~ /^\.fi/) literal = 0
  if (literal || line ~ /^[.']/) print line
  else flush_text(line)
  after_heading = line ~ /^\.(SH|SS|TH)( |$)/
}
$0 == ".P" {
  if (!after_heading) pending = 1
  next
}
{ emit($0) }
END { if (pending) print ".P" }
