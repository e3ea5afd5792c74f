# Test table for the host: the script leaves through its own exit command.
puts "before"
exit 3
puts "not reached"
