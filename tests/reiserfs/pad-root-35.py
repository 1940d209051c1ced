# mkreiserfs --format 3.5 writes a 35-byte root directory item; kernels since 5.10 refuse a
# directory item shorter than 24 bytes per entry. Pad both names to 8 bytes (48 bytes in all)
# and give the root's stat data the new size.
import struct,sys
f=open(sys.argv[1],'r+b'); f.seek(65536); sb=f.read(204)
root=struct.unpack_from('<I',sb,8)[0]; B=struct.unpack_from('<H',sb,44)[0]
f.seek(root*B); n=bytearray(f.read(B))
free=struct.unpack_from('<H',n,4)[0]
ih=48
ln,loc=struct.unpack_from('<HH',n,ih+18)
assert ln==35
item=n[loc:loc+ln]
new=bytearray(48); new[0:32]=item[0:32]
struct.pack_into('<H',new,12,40); struct.pack_into('<H',new,16+12,32)
new[32:34]=b'..'; new[40:41]=b'.'
nl=loc-13
n[nl:nl+48]=new
struct.pack_into('<HH',n,ih+18,48,nl)
struct.pack_into('<H',n,4,free-13)
sdloc=struct.unpack_from('<H',n,24+20)[0]
struct.pack_into('<I',n,sdloc+8,48)
f.seek(root*B); f.write(n)
