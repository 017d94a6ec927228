local name = 'wheel_front_left_03'
local kind, side, n = name:match('^(%a+)_%a+_(%a+)_(%d+)$')
for v in string.gmatch('1.5, 2, (a(b)c)', '[^,%s]+') do C_WriteLog(v) end
C_WriteLog((string.gsub('$truck at $speed', '%$(%w+)', {truck = 'scout'})))
C_WriteLog((string.gsub('abc', '()(%w)%f[%W]', function(p, c) return p .. c:rep(2) end)))
local found = {string.find('x(a(b)c)y', '%b()'), ('aa'):find('(a)%1'), pcall(string.find, 'a', '[a')}
pcall(string.find, ('a'):rep(1000), ('a?'):rep(1000))
string.find(('a'):rep(4000), ('a-'):rep(12) .. 'b')
string.find(('a'):rep(1e6), ('a?'):rep(1e6))
