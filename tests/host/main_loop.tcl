# Test table for the host: every chunk returns; only the event loop that
# follows the last chunk can fire the timer, which ends the loop.
after 100 {
    puts "timer fired"
    destroy .
}
