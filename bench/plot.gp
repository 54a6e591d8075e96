# Pages per second at 16 connections against the folder's number of entries, one line a
# server: gnuplot -e "data='plot.dat'; out='performance.png'" bench/plot.gp
set terminal pngcairo size 960,600 font "DejaVu Sans,11"
set output out
set title "Directory listing: pages per second at 16 connections"
set xlabel "entries in the listed folder"
set ylabel "pages per second (complete listings)"
set logscale xy
set format y "%.0s%c"
set grid xtics ytics mxtics mytics lc rgb "#dddddd"
set key outside right center box
set xrange [70:140000]
# A colour and a marker of its own for each of up to twelve servers.
colors = "#222222 #2ca02c #9467bd #8c564b #d62728 #ff7f0e #1f77b4 #e377c2 #17becf #bcbd22 \
  #7f7f7f #aec7e8"
points = "7 5 9 11 13 15 4 6 8 10 12 14"
servers = system("head -1 " . data . " | cut -d' ' -f2-")
plot for [i=2:words(servers)+1] data using 1:i every ::1 with linespoints lw 2 \
  pt int(word(points, (i - 2) % words(points) + 1)) ps 1.3 \
  lc rgb word(colors, (i - 2) % words(colors) + 1) title word(servers, i-1)
