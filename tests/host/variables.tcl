# Test table for the host: prints the variables that the host sets, then
# destroys the root window so that the event loop ends at once.
puts "argc=$argc"
puts "argv0=$argv0"
puts "tcl_interactive=$tcl_interactive"
puts "argv=$argv"
puts "llength=[llength $argv]"
foreach argument $argv {
    puts "argument=<$argument>"
}
destroy .
