# Test table for the host: the first chunk fails.  These seven comment
# lines belong to it, so its text holds seven newline characters and the
# report must name line 98 + 7 + 1 = 106.
#
# Nothing after it may run.
#
#
error "first chunk fails"
puts "not reached"
