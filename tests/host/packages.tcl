# Test table for the host: Tk and Tix are static packages, so requiring
# them loads no library, and Tix widgets work.
package require Tk
package require Tix
foreach entry [info loaded] {
    if {[lindex $entry 0] ne ""} {
        puts "loaded from a file: $entry"
    }
}
puts "static=[lsort [lmap entry [info loaded] {lindex $entry 1}]]"
tixComboBox .combo
.combo insert end first
pack .combo
update
puts "class=[winfo class .combo]"
destroy .
